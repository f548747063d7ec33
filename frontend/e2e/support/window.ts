// The real window: an X server of its own and the executable on it, without
// the bridge; input through XTest (xdotool), pictures through ImageMagick.

import { execFile, spawn, type ChildProcess } from "node:child_process";
import { promisify } from "node:util";
import { descendants, expectEnded, stopGroup } from "./processes";
import { EXECUTABLE, type App } from "./app";
import { startXvfb } from "./display";
import { scaled } from "./timeScale";

const run = promisify(execFile);

export class WindowSession {
  private constructor(
    readonly display: string,
    private readonly xserver: ChildProcess,
    private readonly app: ChildProcess,
  ) {}

  static async start(app: App): Promise<WindowSession> {
    const { display, server: xserver } = await startXvfb(true);
    const child = spawn(EXECUTABLE, [], { detached: true, stdio: "ignore", env: { ...app.env(), DISPLAY: display } });
    return new WindowSession(display, xserver, child);
  }

  async xdotool(...args: string[]): Promise<string> {
    return (await run("xdotool", args, { env: { ...process.env, DISPLAY: this.display } })).stdout;
  }

  // Waits for a window titled `title` to be mapped.
  async waitForWindow(title: string, ms = 20_000): Promise<void> {
    const deadline = Date.now() + scaled(ms);
    for (;;) {
      try {
        if ((await this.xdotool("search", "--onlyvisible", "--name", title)).trim()) return;
      } catch {
        // Not there yet.
      }
      if (Date.now() > deadline) throw new Error(`no window "${title}" on ${this.display}`);
      await new Promise((r) => setTimeout(r, 200));
    }
  }

  async screenshot(path: string): Promise<void> {
    await run("import", ["-display", this.display, "-window", "root", path]);
  }

  // Ends the executable (its close path), then the X server, and checks that
  // nothing either started is left.
  async stop(): Promise<void> {
    const started = [this.app.pid!, this.xserver.pid!, ...descendants(this.app.pid!).map((p) => p.pid)];
    await stopGroup(this.app);
    await stopGroup(this.xserver);
    await expectEnded(started, "the window session");
  }
}
