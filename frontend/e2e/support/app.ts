// The real executable with the loopback test bridge on, under its own X
// server, with a fresh home (data, configuration and runtime folders) and a
// fake `xdg-open` first on its search path that records what it is asked
// to open.

import { spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { descendants, expectEnded, stopGroup } from "./processes";
import { xvfbArguments } from "./display";

export const EXECUTABLE = process.env.ZR_EXECUTABLE ?? fileURLToPath(new URL("../../../build/zintrover-studio", import.meta.url));

const STOP_WAIT_MS = 10_000;

export class App {
  readonly home = mkdtempSync(join(tmpdir(), "zr-e2e-"));
  readonly dataHome = join(this.home, "data");
  readonly configHome = join(this.home, "config");
  readonly runtimeDir = join(this.home, "runtime");
  readonly bin = join(this.home, "bin");
  readonly openedLog = join(this.home, "opened.txt");
  private child: ChildProcess | null = null;
  private bridgeFile = "";
  private output: string[] = [];
  url = "";

  // `executable`: what runs (a test that replaces it runs a copy of its
  // own); `extraEnv`: variables added to its environment.
  constructor(
    readonly executable = EXECUTABLE,
    private readonly extraEnv: NodeJS.ProcessEnv = {},
  ) {
    for (const dir of [this.dataHome, this.configHome, this.runtimeDir, this.bin]) mkdirSync(dir, { recursive: true, mode: 0o700 });
    const fake = join(this.bin, "xdg-open");
    writeFileSync(fake, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.openedLog}'\n`);
    chmodSync(fake, 0o755);
  }

  // The application's data folder (its store files).
  get dataDir(): string {
    return join(this.dataHome, "zintrover-studio");
  }

  get configDir(): string {
    return join(this.configHome, "zintrover-studio");
  }

  settingsFile(name = "studio-settings.json"): string {
    return join(this.dataDir, name);
  }

  readSettings(name = "studio-settings.json"): unknown {
    return JSON.parse(readFileSync(this.settingsFile(name), "utf8"));
  }

  // Takes effect at the next start: the store plug-in reads a file once.
  writeSettings(text: string, name = "studio-settings.json"): void {
    mkdirSync(this.dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(this.settingsFile(name), text, { mode: 0o600 });
  }

  // The bridge file of the running instance (a second instance started with
  // the same one hands its arguments over to it).
  get bridgePath(): string {
    return this.bridgeFile;
  }

  opened(): string[] {
    return existsSync(this.openedLog) ? readFileSync(this.openedLog, "utf8").split("\n").filter(Boolean) : [];
  }

  async start(): Promise<string> {
    if (this.child) throw new Error("already started");
    this.bridgeFile = join(this.home, `bridge-${Date.now()}`);
    const child = spawn("xvfb-run", [...xvfbArguments(), this.executable], {
      detached: true, // its own process group: stop() ends it whole
      stdio: ["ignore", "pipe", "pipe"],
      env: { ...this.env(), ZINTROVER_TEST_BRIDGE: this.bridgeFile },
    });
    this.child = child;
    child.stdout?.on("data", (d) => this.output.push(String(d)));
    child.stderr?.on("data", (d) => this.output.push(String(d)));
    return this.awaitBridge();
  }

  // The address the running executable wrote to its bridge file (again
  // after a restart in place, which writes a new one). There is no deadline
  // of its own: a loaded machine can take longer than any guess to start
  // the executable, so the wait ends with the address, with the
  // executable's exit, or with the test's own time limit (whose teardown
  // stops the executable, which ends this wait too).
  async awaitBridge(): Promise<string> {
    const previous = this.url;
    const child = this.child;
    for (;;) {
      if (existsSync(this.bridgeFile)) {
        const text = readFileSync(this.bridgeFile, "utf8");
        if (text.endsWith("\n") && text.trim() !== previous) {
          this.url = text.trim();
          return this.url;
        }
      }
      if (child === null || this.child !== child || child.exitCode !== null || child.signalCode !== null) {
        if (this.child === child) await this.stop();
        throw new Error(`the executable ended before it wrote a bridge address:\n${this.output.join("")}`);
      }
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  env(): NodeJS.ProcessEnv {
    return {
      ...process.env,
      HOME: this.home,
      XDG_DATA_HOME: this.dataHome,
      XDG_CONFIG_HOME: this.configHome,
      XDG_RUNTIME_DIR: this.runtimeDir,
      PATH: `${this.bin}:${process.env.PATH}`,
      ...this.extraEnv,
    };
  }

  // The address of `path` on the bridge, with the token.
  address(path = "/"): string {
    const u = new URL(this.url);
    u.pathname = path.split("?")[0];
    const query = path.split("?")[1];
    if (query) for (const [k, v] of new URLSearchParams(query)) u.searchParams.set(k, v);
    return u.toString();
  }

  get origin(): string {
    return new URL(this.url).origin;
  }

  // Ends the executable (its close path, then the whole group) and checks
  // that nothing it started is left.
  async stop(): Promise<void> {
    const child = this.child;
    if (!child) return;
    this.child = null;
    const pgid = child.pid!;
    // Everything the executable started, in its group or its own ones.
    const started = [pgid, ...descendants(pgid).map((p) => p.pid)];
    await stopGroup(child);
    await expectEnded(started, "the executable");
  }

  async restart(): Promise<string> {
    await this.stop();
    return this.start();
  }

  dispose(): void {
    rmSync(this.home, { recursive: true, force: true });
  }
}
