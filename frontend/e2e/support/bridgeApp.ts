// The real application for browser tests: the executable under a virtual
// display with its loopback test bridge, its own home and configuration
// folders, and the browser on the bridge's address. The whole process group
// is ended after the tests of a file.

import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { xvfbArguments } from "./display";

const ROOT = fileURLToPath(new URL("../../..", import.meta.url));
export const EXECUTABLE = process.env.ZR_EXECUTABLE ?? join(ROOT, "build", "zintrover-studio");

export class BridgeApp {
  readonly home = mkdtempSync(join(tmpdir(), "zr-bridge-"));
  private child: ChildProcess | null = null;
  url = "";
  log = "";

  async start(): Promise<void> {
    const bridgeFile = join(this.home, "bridge-url");
    // uv as the test scripts find it: in the user's Python base.
    const userBase = join(execFileSync("python3", ["-m", "site", "--user-base"], { encoding: "utf8" }).trim(), "bin");
    this.child = spawn("xvfb-run", [...xvfbArguments(), EXECUTABLE], {
      detached: true,
      stdio: ["ignore", "pipe", "pipe"],
      env: {
        ...process.env,
        HOME: this.home,
        XDG_CONFIG_HOME: join(this.home, ".config"),
        XDG_DATA_HOME: join(this.home, ".local", "share"),
        XDG_CACHE_HOME: join(this.home, ".cache"),
        UV_CACHE_DIR: process.env.UV_CACHE_DIR ?? join(process.env.HOME ?? this.home, ".cache", "uv"),
        UV_PYTHON_DOWNLOADS: "never",
        UV_SYSTEM_CERTS: "true",
        PATH: `${userBase}:${process.env.PATH}`,
        ZINTROVER_TEST_BRIDGE: bridgeFile,
      },
    });
    this.child.stdout?.on("data", (d) => (this.log += d));
    this.child.stderr?.on("data", (d) => (this.log += d));
    // No deadline of its own (a loaded machine starts the executable later
    // than any guess): the address, the executable's exit or the test's own
    // time limit ends the wait (the file's teardown stops the executable).
    const child = this.child;
    while (this.child === child && child.exitCode === null && child.signalCode === null) {
      if (existsSync(bridgeFile)) {
        const text = readFileSync(bridgeFile, "utf8");
        if (text.endsWith("\n")) {
          this.url = text.trim();
          return;
        }
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`the application ended before it gave a bridge address:\n${this.log}`);
  }

  // The process group's leader (xvfb-run), for checks of what runs below it.
  get pid(): number | undefined {
    return this.child?.pid;
  }

  // The address of a page of the front end, with the bridge's token.
  address(path: string): string {
    const u = new URL(this.url);
    const target = new URL(path, u.origin);
    target.searchParams.set("token", u.searchParams.get("token") ?? "");
    return target.toString();
  }

  // Queues answers of the open dialog, taken in order.
  async scriptDialogs(page: Page, answers: (string | null | string[])[]): Promise<void> {
    const token = new URL(this.url).searchParams.get("token") ?? "";
    await page.evaluate(async ([list, token]) => {
      const socket = new WebSocket(`ws://${location.host}/ws?token=${token}`);
      await new Promise<void>((resolve, reject) => {
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "bridge:dialog_answers", args: { answers: list } }));
        socket.onmessage = (e) => {
          const reply = JSON.parse(String(e.data));
          if (reply.id !== 1) return;
          socket.close();
          if ("err" in reply) reject(new Error(String(reply.err)));
          else resolve();
        };
        socket.onerror = () => reject(new Error("bridge socket failed"));
      });
    }, [answers, token] as const);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (child?.pid && child.exitCode === null) {
      const ended = new Promise((r) => child.once("exit", r));
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
      const timer = setTimeout(() => {
        try {
          process.kill(-child.pid!, "SIGKILL");
        } catch {
          // Already gone.
        }
      }, 5000);
      await ended;
      clearTimeout(timer);
    }
    rmSync(this.home, { recursive: true, force: true });
  }
}
