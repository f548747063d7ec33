// Fixtures of the tests against the real back end: the executable (built
// in ../build) under a private X server with the loopback test bridge, in a
// home folder of its own. The page is the current front end (dist-bridge),
// served to the bridge's address by the test, so that every command and event
// goes to the real back end over the bridge's socket. Dialog answers are scripted through the bridge.

import { test as base, expect, type BrowserContext, type Page } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { startFakeCodeHost, type FakeCodeHost } from "./codeHost";
import { descendants } from "./processes";
import { startXvfb } from "./display";
import { BRIDGE_DIST, buildBridgeDist } from "./bridgeDist";

export { BRIDGE_DIST };
import { TYPES } from "./staticServer";
import { CHROMIUM_ARGS } from "../playwright.config";
import { scaled } from "./timeScale";

const FRONTEND = fileURLToPath(new URL("../..", import.meta.url));
export const EXECUTABLE = process.env.ZR_EXECUTABLE ?? join(FRONTEND, "../build/zintrover-studio");


const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
async function until<T>(what: string, check: () => T | null | undefined, ms = 30000): Promise<T> {
  const end = Date.now() + scaled(ms);
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

type Running = { child: ChildProcess; exited: Promise<unknown>; stderr: string };

async function stop(child: ChildProcess, exited: Promise<unknown>): Promise<void> {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  const done = await Promise.race([exited.then(() => true), sleep(15000).then(() => false)]);
  if (!done) {
    child.kill("SIGKILL");
    await exited;
  }
}

export type RealApp = {
  home: string;
  origin: string;
  // The executable's process (its window's web engine runs below it).
  pid: number;
  codeHost: FakeCodeHost;
  context: BrowserContext;
  // Opens the front end at `path` in a new page.
  start(path?: string): Promise<Page>;
  // Whether the back end has answered a call of `cmd` from a page that
  // start() opened ("watch_yaml_file": the open file is watched from now).
  answered(page: Page, cmd: string): boolean;
  // Serves another build of the front end (its folder) from now on.
  serve(dist: string): Promise<void>;
  // Queues the answers of the next file dialogs.
  dialogAnswers(page: Page, answers: (string | null)[]): Promise<void>;
};

let shared: {
  home: string;
  origin: string;
  token: string;
  codeHost: FakeCodeHost;
  app: Running;
  display: ChildProcess;
} | null = null;

// The commands of a page's bridge calls that have had their answer: each
// call goes out as {id, cmd, args} and is answered by {id, ok} or {id, err}
// on the same socket (a binary answer carries file bytes and is not one of
// these).
const calls = new WeakMap<Page, Set<string>>();
function trackCalls(page: Page): Set<string> {
  const answered = new Set<string>();
  const parse = (payload: string | Buffer) => {
    try {
      return typeof payload === "string" ? JSON.parse(payload) : null;
    } catch {
      return null;
    }
  };
  page.on("websocket", (socket) => {
    const sent = new Map<number, string>();
    socket.on("framesent", (frame) => {
      const message = parse(frame.payload);
      if (typeof message?.id === "number" && typeof message.cmd === "string") sent.set(message.id, message.cmd);
    });
    socket.on("framereceived", (frame) => {
      const message = parse(frame.payload);
      const cmd = typeof message?.id === "number" ? sent.get(message.id) : undefined;
      if (cmd !== undefined && ("ok" in message || "err" in message)) answered.add(cmd);
    });
  });
  return answered;
}

export function useRealBackEnd(): void {
  base.beforeAll(async () => {
    base.setTimeout(scaled(120_000));
    if (process.env.ZR_BRIDGE_DIST_BUILT !== "1") buildBridgeDist();
    const home = mkdtempSync(join(tmpdir(), "zr-real-"));
    const { display, server } = await startXvfb(false);
    await until("the X server", () => existsSync(`/tmp/.X11-unix/${display.replace(":", "X")}`), 15000);
    const bridgeFile = join(home, "bridge.txt");
    for (const d of ["config", "data", "cache", "Documents"]) mkdirSync(join(home, d), { recursive: true });
    const child = spawn(EXECUTABLE, [], {
      env: {
        ...process.env,
        DISPLAY: display,
        HOME: home,
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_DATA_HOME: join(home, "data"),
        XDG_CACHE_HOME: join(home, "cache"),
        XDG_RUNTIME_DIR: home,
        ZINTROVER_TEST_BRIDGE: bridgeFile,
      },
      stdio: ["ignore", "ignore", "pipe"],
    });
    const app: Running = { child, stderr: "", exited: new Promise((r) => child.once("exit", r)) };
    child.stderr!.on("data", (d) => (app.stderr = (app.stderr + d).slice(-20000)));
    const line = await until("the bridge file", () => {
      if (child.exitCode !== null) throw new Error(`the application ended: ${app.stderr}`);
      try {
        const text = readFileSync(bridgeFile, "utf8");
        return text.endsWith("\n") ? text.trim() : null;
      } catch {
        return null;
      }
    });
    const url = new URL(line);
    shared = { home, origin: url.origin, token: url.searchParams.get("token")!, codeHost: await startFakeCodeHost(), app, display: server };
  });

  base.afterAll(async () => {
    if (!shared) return;
    const { app, display, codeHost, home } = shared;
    const helpers = descendants(app.child.pid!);
    await stop(app.child, app.exited);
    for (const p of helpers) {
      try {
        process.kill(p.pid, 0);
        process.kill(p.pid, "SIGKILL");
      } catch {
        // ended with the application
      }
    }
    display.kill("SIGTERM");
    await codeHost.close();
    rmSync(home, { recursive: true, force: true });
    shared = null;
  });
}

async function serveFrontEnd(context: BrowserContext, origin: string, codeHost: FakeCodeHost, dist = BRIDGE_DIST): Promise<void> {
  await context.unroute(`${origin}/**`);
  await context.route(`${origin}/**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    if (path === "/deployment.json") {
      return route.fulfill({
        status: 200,
        contentType: "application/json",
        body: JSON.stringify({ defaultDashboardUrl: "http://127.0.0.1:9", codeHostApiBase: codeHost.url, codeHostRawBase: codeHost.url }),
      });
    }
    const file = normalize(join(dist, path));
    const body = file.startsWith(dist) && existsSync(file) && extname(file) ? readFileSync(file) : readFileSync(join(dist, "index.html"));
    const type = extname(file) && existsSync(file) ? (TYPES[extname(file)] ?? "application/octet-stream") : TYPES[".html"];
    return route.fulfill({ status: 200, contentType: type, body });
  });
}

export const test = base.extend<{ app: RealApp }>({
  app: async ({ context }, use) => {
    if (!shared) throw new Error("call useRealBackEnd() at the top of the test file");
    const { home, origin, token, codeHost, app: running } = shared;
    await serveFrontEnd(context, origin, codeHost);
    // The pages here are never opened at the token's address: each of the
    // bridge's pages finds it in its tab's session storage, where the front
    // end keeps it.
    await context.addInitScript(
      ([origin, token]) => {
        if (location.origin === origin) sessionStorage.setItem("zr-bridge-token", token);
      },
      [origin, token] as const,
    );
    await use({
      home,
      origin,
      pid: running.child.pid!,
      codeHost,
      context,
      async start(path = "/") {
        const page = await context.newPage();
        calls.set(page, trackCalls(page));
        page.on("console", (m) => m.type() === "error" && console.log(`page: ${m.text().slice(0, 300)}`));
        await page.goto(origin + path);
        await expect(page.getByTestId("app-header")).toBeVisible();
        return page;
      },
      answered: (page, cmd) => calls.get(page)?.has(cmd) ?? false,
      serve: (dist) => serveFrontEnd(context, origin, codeHost, dist),
      async dialogAnswers(page, answers) {
        await page.evaluate(
          ([list, token]) =>
            new Promise<void>((resolve, reject) => {
              const socket = new WebSocket(`ws://${location.host}/ws?token=${token}`);
              socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "bridge:dialog_answers", args: { answers: list } }));
              socket.onmessage = (e) => {
                const reply = JSON.parse(String(e.data));
                if (reply.id !== 1) return;
                socket.close();
                if ("err" in reply) reject(new Error(String(reply.err)));
                else resolve();
              };
              socket.onerror = () => reject(new Error("bridge socket failed"));
            }),
          [answers, token] as const,
        );
      },
    });
  },
});

// The page is served by the test at the bridge's address, so the browser
// cannot tell it comes from the loopback address: its checks of requests
// to local addresses (the bridge's socket, the fake code host) are off.
export const REAL_LAUNCH = {
  launchOptions: {
    executablePath: process.env.ZR_CHROMIUM ?? "/usr/bin/chromium",
    args: [...CHROMIUM_ARGS, "--disable-features=LocalNetworkAccessChecks"],
  },
};

export { expect };
