// Shared pieces of the browser tests: a private X server, the executable
// with or without the bridge, Debian's chromium through playwright-core,
// and the checks that nothing is left behind.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, "../..");
export const executable = process.env.ZR_EXECUTABLE ?? path.join(sourceDir, "build/zintrover-studio");
export const artefacts = process.env.ZR_ARTEFACTS ?? path.join(sourceDir, "build/test-artefacts");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How much longer than on an eight-processor machine a wait may take here:
// the factor scripts/test.sh exports (the one that scales ctest's limit),
// else one per processor fewer than six (three on two). Every limit below
// that is a guess is multiplied by it.
const given = Number(process.env.ZR_TIME_SCALE);
export const timeScale = given > 0 ? given : Math.max(1, 6 / Math.max(1, os.availableParallelism()));

export async function until(what, check, limitMs = 30000) {
  const end = Date.now() + limitMs * timeScale;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export function tempDir(prefix = "zr-browser-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// The processes whose parent is `pid`.
export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) {
        out.push({ pid: Number(entry), command: fs.readFileSync(`/proc/${entry}/cmdline`, "utf8").replaceAll("\0", " ") });
      }
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Every descendant of `pid`, recursively.
export function descendantsOf(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length) {
    for (const c of childrenOf(queue.shift())) {
      all.push(c);
      queue.push(c.pid);
    }
  }
  return all;
}

export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return false;
  }
}

// A private X server on a free display, for one test file.
export async function startDisplay() {
  // The server picks a free display itself and names it on descriptor 3
  // once it takes connections: no race with other tests for a number.
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("timed out waiting for the X server")), 15000 * timeScale);
    server.stdio[3].on("data", (d) => {
      text += d;
      if (!text.includes("\n")) return;
      clearTimeout(timer);
      resolve(text.trim());
    });
    server.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the X server ended before it named its display (${code ?? signal})`));
    });
  });
  return {
    display: `:${number}`,
    async stop() {
      server.kill("SIGTERM");
      await new Promise((r) => (server.exitCode !== null || server.signalCode !== null ? r() : server.once("exit", r)));
    },
  };
}

// The executable in a home of its own (its XDG folders inside), with the
// bridge when `bridge` is true. Its output is collected. `exe`, `args` and
// `home` start another copy, with arguments, in a given home.
export async function startApp({ display, bridge = true, env = {}, exe = executable, args = [], home = tempDir("zr-home-") }) {
  const bridgeFile = path.join(home, "bridge.txt");
  const childEnv = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_RUNTIME_DIR: home,
    ...env,
  };
  delete childEnv.ZINTROVER_TEST_BRIDGE;
  if (bridge) childEnv.ZINTROVER_TEST_BRIDGE = bridgeFile;
  const child = spawn(exe, args, { env: childEnv, stdio: ["ignore", "pipe", "pipe"] });
  const app = { child, home, bridgeFile, stdout: "", stderr: "", helpers: new Set(), exit: null };
  child.stdout.on("data", (d) => (app.stdout += d));
  child.stderr.on("data", (d) => (app.stderr += d));
  app.exited = new Promise((resolve) =>
    child.once("exit", (code, signal) => {
      app.exit = { code, signal, at: Date.now() };
      resolve(app.exit);
    }),
  );
  app.waitForBridge = bridgeWaiter(app);
  // The web engine's helper processes, noted while the application runs.
  app.noteHelpers = () => {
    for (const p of descendantsOf(child.pid)) app.helpers.add(p.pid);
  };
  app.childEnv = childEnv;
  if (bridge) await app.waitForBridge();
  return app;
}

// The bridge's announcement (again after a restart, which writes a new line).
function bridgeWaiter(app) {
  return async () => {
    const line = await until(
      "the bridge file",
      () => {
        if (app.exit) throw new Error(`the application ended: ${JSON.stringify(app.exit)} ${app.stderr}`);
        try {
          const text = fs.readFileSync(app.bridgeFile, "utf8");
          return text.endsWith("\n") ? text.trim() : null;
        } catch {
          return null;
        }
      },
      30000,
    );
    app.url = line;
    app.port = Number(new URL(line).port);
    app.token = new URL(line).searchParams.get("token");
  };
}

// Stops the application (SIGTERM unless it already ended) and checks that
// nothing it started is left: its own children and the web engine's helpers.
export async function stopApp(app) {
  app.noteHelpers();
  const all = descendantsOf(app.child.pid);
  if (!app.exit) app.child.kill("SIGTERM");
  await Promise.race([app.exited, sleep(15000)]);
  if (!app.exit) {
    app.child.kill("SIGKILL");
    await app.exited;
    throw new Error("the application did not end on SIGTERM");
  }
  for (const p of all) app.helpers.add(p.pid);
  const left = await until(
    "the application's processes to end",
    () => ([...app.helpers].some(alive) ? null : "none"),
    10000,
  ).catch(() => [...app.helpers].filter(alive));
  fs.rmSync(app.home, { recursive: true, force: true });
  if (left !== "none") throw new Error(`processes left behind: ${JSON.stringify(left)}`);
  return app.exit;
}

export async function launchBrowser() {
  const profile = tempDir("zr-chromium-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  }).catch((error) => {
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  });
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// In the page: a small client of the bridge's socket, kept on window.zr.
// Replies are matched by id. One that carries a file's bytes comes as one
// binary message (the header's length in 4 bytes, little-endian, the
// header, the bytes): it resolves as its header with the bytes in `data`.
export async function connectPage(page) {
  await page.evaluate(async () => {
    const token = new URLSearchParams(location.search).get("token");
    const socket = new WebSocket(`ws://${location.host}/ws?token=${token}`);
    socket.binaryType = "arraybuffer";
    const waiting = new Map();
    const zr = { socket, nextId: 1, events: [], raw: [] };
    const read = (frame) => {
      const length = frame.byteLength >= 4 ? new DataView(frame).getUint32(0, true) : 0;
      if (frame.byteLength < 4 || 4 + length > frame.byteLength) throw new Error(`a truncated binary message of ${frame.byteLength} bytes`);
      const header = JSON.parse(new TextDecoder().decode(new Uint8Array(frame, 4, length)));
      return { ...header, data: Array.from(new Uint8Array(frame, 4 + length)) };
    };
    socket.onmessage = (e) => {
      const m = e.data instanceof ArrayBuffer ? read(e.data) : JSON.parse(e.data);
      zr.raw.push(e.data);
      if (typeof m.id === "number" || m.id === null) {
        const w = waiting.get(m.id);
        waiting.delete(m.id);
        if (w) w(m);
      } else if (m.events) {
        for (const ev of m.events) zr.events.push(ev);
      }
    };
    zr.call = (cmd, args) =>
      new Promise((resolve) => {
        const id = zr.nextId++;
        waiting.set(id, resolve);
        socket.send(JSON.stringify(args === undefined ? { id, cmd } : { id, cmd, args }));
      });
    zr.sendRaw = (text) =>
      new Promise((resolve) => {
        waiting.set(null, resolve);
        socket.send(text);
      });
    window.zr = zr;
    await new Promise((resolve, reject) => {
      socket.onopen = resolve;
      socket.onerror = reject;
    });
  });
}

export const call = (page, cmd, args) => page.evaluate(([c, a]) => window.zr.call(c, a), [cmd, args]);

// The X window of the application: its id, title and size.
export function findWindow(display, title) {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: display } }).toString();
  for (const line of tree.split("\n")) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "([^"]*)": \([^)]*\)\s+(\d+)x(\d+)/);
    if (m && m[2] === title && Number(m[3]) > 100) return { id: m[1], title: m[2], width: Number(m[3]), height: Number(m[4]) };
  }
  return null;
}

// The application's window once it shows. An exit before that ends the wait
// at once, and either failure carries what the application wrote.
export async function windowOf(app, display, title = "ZintRover Studio") {
  try {
    return await until("the window", () => {
      if (app.exit) throw new Error(`the application exited (${JSON.stringify(app.exit)}) before its window showed`);
      return findWindow(display, title);
    });
  } catch (error) {
    error.message += `\nstdout:\n${app.stdout.slice(-4000)}\nstderr:\n${app.stderr.slice(-4000)}`;
    throw error;
  }
}

export function screenshot(display, file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync("import", ["-window", "root", file], { env: { ...process.env, DISPLAY: display } });
}

export function closeWindow(display, id) {
  execFileSync("python3", [path.join(here, "close_window.py"), id], { env: { ...process.env, DISPLAY: display } });
}

// A display, the application with its bridge, and a browser page connected
// to it; close() ends all three and checks that nothing is left.
export async function openBridgePage() {
  const session = {};
  session.display = await startDisplay();
  try {
    session.app = await startApp({ display: session.display.display });
    session.browser = await launchBrowser();
    session.page = await session.browser.newPage();
    await session.page.goto(session.app.url);
    await connectPage(session.page);
  } catch (error) {
    await closeSession(session);
    throw error;
  }
  session.close = () => closeSession(session);
  return session;
}

async function closeSession(session) {
  await session.browser?.close();
  try {
    if (session.app) await stopApp(session.app);
  } finally {
    await session.display?.stop();
  }
}
