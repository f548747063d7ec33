// The bridge from a browser: the page's policy, the grant table's refusals,
// the dispatcher's texts, bad messages, and the bridge's own checks.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";

import {
  call, connectPage, descendantsOf, executable, launchBrowser, openBridgePage, sleep, sourceDir, startApp, startDisplay, stopApp, timeScale,
  until,
} from "./harness.mjs";

function request(port, { path = "/", headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, path, headers, setHost: false }, (res) => {
      let body = "";
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

// A WebSocket upgrade by hand: the status line the server answers with.
function upgrade(port, headers, query = "") {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: "127.0.0.1",
      port,
      path: `/ws${query}`,
      setHost: false,
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        ...headers,
      },
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on("error", reject);
    req.end();
  });
}

describe("the test bridge", () => {
  let session, app, page;

  before(async () => {
    session = await openBridgePage();
    ({ app, page } = session);
  });

  after(async () => session?.close());

  it("announces itself in a 0600 file and serves the start page with the version", async () => {
    assert.equal(fs.statSync(app.bridgeFile).mode & 0o777, 0o600);
    assert.match(app.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
    assert.ok(!app.stdout.includes(app.token) && !app.stderr.includes(app.token), "the token is never logged");
    await page.waitForFunction(() => document.getElementById("version").textContent === "1.4.3");
  });

  it("sends the seven directives; inline and outside scripts are blocked, inline styles apply", async () => {
    const res = await request(app.port, {
      path: `/?token=${app.token}`,
      headers: { Host: `127.0.0.1:${app.port}` },
    });
    const policy = res.headers["content-security-policy"];
    const directives = Object.fromEntries(
      policy.split("; ").map((d) => {
        const [name, ...sources] = d.split(" ");
        return [name, sources];
      }),
    );
    assert.deepEqual(Object.keys(directives), [
      "default-src", "img-src", "font-src", "script-src", "style-src", "worker-src", "connect-src",
    ]);
    assert.deepEqual(directives["default-src"], ["'self'"]);
    assert.deepEqual(directives["script-src"], ["'self'"]);
    assert.deepEqual(directives["style-src"], ["'self'", "'unsafe-inline'"]);
    assert.deepEqual(directives["font-src"], ["'self'", "data:"]);
    assert.deepEqual(directives["worker-src"], ["'self'", "blob:"]);
    assert.deepEqual(directives["connect-src"].slice(0, 3), ["'self'", "http://*", "https://*"]);
    assert.deepEqual(directives["img-src"].slice(0, 5), ["'self'", "asset:", "https://asset.localhost", "data:", "blob:"]);

    const outcome = await page.evaluate(async () => {
      const violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      window.inlineRan = false;
      const inline = document.createElement("script");
      inline.textContent = "window.inlineRan = true;";
      document.body.append(inline);
      const outside = document.createElement("script");
      outside.src = "https://scripts.example.com/x.js";
      const outsideResult = new Promise((resolve) => {
        outside.onload = () => resolve("loaded");
        outside.onerror = () => resolve("blocked");
      });
      document.body.append(outside);
      const styled = document.createElement("div");
      styled.setAttribute("style", "color: rgb(1, 2, 3)");
      document.body.append(styled);
      const sheet = document.createElement("style");
      sheet.textContent = "#version { letter-spacing: 3px; }";
      document.head.append(sheet);
      await new Promise((r) => setTimeout(r, 200));
      return {
        inlineRan: window.inlineRan,
        outside: await outsideResult,
        color: getComputedStyle(styled).color,
        spacing: getComputedStyle(document.getElementById("version")).letterSpacing,
        violations,
      };
    });
    assert.equal(outcome.inlineRan, false);
    assert.equal(outcome.outside, "blocked");
    assert.equal(outcome.color, "rgb(1, 2, 3)");
    assert.equal(outcome.spacing, "3px");
    assert.ok(outcome.violations.some((v) => v.startsWith("script-src")), JSON.stringify(outcome.violations));
  });

  it("refuses what the grant table does not grant and answers for what no plug-in has", async () => {
    for (const key of [
      "plugin:window|set_title", "plugin:window|start_dragging", "plugin:window|close",
      "plugin:http|fetch_cancel_body", "plugin:shell|execute", "plugin:shell|spawn", "plugin:shell|kill",
      "plugin:shell|stdin_write", "plugin:fs|size", "plugin:log|log", "plugin:deep-link|get_current",
      "plugin:webview|set_webview_background_color", "plugin:Event|listen",
    ]) {
      assert.deepEqual(await call(page, key, {}), { id: await page.evaluate(() => window.zr.nextId - 1), err: `Command ${key} not allowed by ACL` });
    }
    const granted = await call(page, "plugin:window|set_fullscreen", { value: true });
    assert.notEqual(granted.err, "Command plugin:window|set_fullscreen not allowed by ACL");
    assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
    assert.equal((await call(page, "plugin:app|name")).err, "Command plugin:app|name not found");
  });

  it("answers the dispatcher's texts and runs the synchronous commands", async () => {
    const cases = [
      [["To_python_identifier_text", { text: "x" }], { err: "Command To_python_identifier_text not found" }],
      [["nothing_like_this", {}], { err: "Command nothing_like_this not found" }],
      [["to_python_identifier_text", {}], { err: "command to_python_identifier_text missing required key text" }],
      [["to_python_identifier_text", { text: 5 }],
        { err: "invalid args `text` for command `to_python_identifier_text`: invalid type: integer `5`, expected a string" }],
      [["to_python_identifier_text", { text: "Board Temperature" }], { ok: "board_temperature" }],
      [["compute_relative_path", { fromDir: "/a/b", toFile: "/a/c/d.py" }], { ok: "../c/d.py" }],
      [["compute_relative_path", { fromDir: "/a", toFile: "b" }], { err: "Cannot compute relative path between these paths" }],
      [["delete_venv", { procedureDir: app.home }], { ok: null }],
      // An answer to a prompt that nobody waits for is used by nobody.
      [["submit_native_ui_response", { requestId: "nobody_1", values: {}, boundMeasurements: null }],
        { err: "No prompt is waiting for an answer to nobody_1" }],
    ];
    for (const [[cmd, args], expected] of cases) {
      const { id, ...answer } = await call(page, cmd, args);
      assert.ok(typeof id === "number");
      assert.deepEqual(answer, expected, cmd);
    }
  });

  it("answers with a file's bytes in one binary message, the bytes' place in its header", async () => {
    const dir = join(app.home, "proc", "reports", "run_1");
    fs.mkdirSync(dir, { recursive: true });
    const file = join(dir, "every.bin");
    const every = Array.from({ length: 256 }, (_, i) => 255 - i);
    fs.writeFileSync(file, Buffer.from(every));
    // The listing logs: its batch comes to this connection too.
    assert.deepEqual((await call(page, "list_reports", { procedureDir: join(app.home, "proc") })).ok, '{"runs":[]}');
    const { id: wholeId, ...whole } = await call(page, "read_attachment_file", { filePath: file });
    assert.equal(typeof wholeId, "number");
    assert.deepEqual(whole, { ok: null, bytes: [], data: every });
    const rid = (await call(page, "plugin:fs|open", { path: file, options: { read: true } })).ok;
    const { id: partId, ...part } = await call(page, "plugin:fs|read", { rid, len: 100 });
    assert.equal(typeof partId, "number");
    assert.deepEqual(part, { ok: [null, 100], bytes: [0], data: every.slice(0, 100) });
    assert.deepEqual((await call(page, "plugin:resources|close", { rid })).ok, null);
    const missing = join(dir, "missing.bin");
    assert.equal((await call(page, "read_attachment_file", { filePath: missing })).err, `File not found: ${missing}`);
  });

  it("answers bad messages with a clear error and keeps the connection", async () => {
    const raw = (text) => page.evaluate((t) => window.zr.sendRaw(t), text);
    assert.match((await raw("{not json")).err, /^Invalid invoke message: not JSON: /);
    assert.deepEqual(await raw('{"cmd":""}'), { id: null, err: "Invalid invoke message: missing command name" });
    assert.deepEqual(await raw("[1]"), { id: null, err: "Invalid invoke message: not an object" });
    const big = await page.evaluate(() =>
      window.zr.sendRaw(JSON.stringify({ cmd: "to_python_identifier_text", args: { text: "x".repeat(33 * 1024 * 1024) } })),
    );
    assert.deepEqual(big, { id: null, err: "Invalid invoke message: larger than 33554432 bytes" });
    const noArgs = await page.evaluate(() =>
      new Promise((resolve) => {
        const s = window.zr.socket;
        const prev = s.onmessage;
        s.onmessage = (e) => {
          s.onmessage = prev;
          resolve(JSON.parse(e.data));
        };
        s.send('{"id":77,"cmd":"to_python_identifier_text","args":[1]}');
      }),
    );
    assert.deepEqual(noArgs, { id: 77, err: "Invalid invoke message: args must be an object" });
    assert.equal((await call(page, "to_python_identifier_text", { text: "Still Here" })).ok, "still_here");
  });

  it("refuses a wrong token, Host or Origin with 403; the socket and local files need the token", async () => {
    const good = { Host: `127.0.0.1:${app.port}` };
    const origin = `http://127.0.0.1:${app.port}`;
    fs.writeFileSync(`${app.home}/seen.png`, "png-bytes");
    const image = `/asset/${encodeURIComponent(`${app.home}/seen.png`)}`;
    for (const [path, headers, status] of [
      [`/?token=${app.token}`, good, 200],
      // The page's own files are the executable's: they need no token.
      ["/", good, 200],
      ["/start.js", good, 200],
      [`/nothing.js?token=${app.token}`, good, 404],
      [`/some/route?token=${app.token}`, good, 200],
      [`${image}?token=${app.token}`, good, 200],
      [image, good, 403],
      [image, { ...good, Cookie: `zr_bridge_token=${app.token}` }, 403],
    ]) {
      assert.equal((await request(app.port, { path, headers })).status, status, `${path} ${JSON.stringify(headers)}`);
    }
    const wrong = "0".repeat(64);
    for (const [path, headers] of [
      [`/?token=${wrong}`, good],
      [`${image}?token=${wrong}`, good],
      [`/?token=${app.token}`, { Host: `localhost:${app.port}` }],
      [`/?token=${app.token}`, { Host: `127.0.0.1` }],
      ["/", { Host: `localhost:${app.port}` }],
      [`/?token=${app.token}`, { ...good, Origin: "http://evil.example" }],
      [`/?token=${app.token}`, { ...good, Origin: `http://localhost:${app.port}` }],
    ]) {
      assert.equal((await request(app.port, { path, headers })).status, 403, `${path} ${JSON.stringify(headers)}`);
    }
    const token = `?token=${app.token}`;
    for (const [query, headers, status] of [
      [token, { ...good, Origin: origin }, 101],
      ["", { ...good, Origin: origin }, 403],
      ["", { ...good, Origin: origin, Cookie: `zr_bridge_token=${app.token}` }, 403],
      [token, good, 403],
      [token, { ...good, Origin: "http://evil.example" }, 403],
      [`?token=${wrong}`, { ...good, Origin: origin }, 403],
      [token, { Host: `localhost:${app.port}`, Origin: origin }, 403],
    ]) {
      assert.equal(await upgrade(app.port, headers, query), status, `${query} ${JSON.stringify(headers)}`);
    }
  });

  it("serves local image files only on the asset path", async () => {
    fs.writeFileSync(`${app.home}/prompt.png`, "png-bytes");
    fs.writeFileSync(`${app.home}/phases.py`, "secret = 1\n");
    const get = (file) =>
      request(app.port, {
        path: `/asset/${encodeURIComponent(`${app.home}/${file}`)}?token=${app.token}`,
        headers: { Host: `127.0.0.1:${app.port}` },
      });
    const png = await get("prompt.png");
    assert.deepEqual([png.status, png.headers["content-type"], png.body], [200, "image/png", "png-bytes"]);
    assert.equal((await get("phases.py")).status, 403);
    assert.equal((await get("missing.png")).status, 404);
  });

  it("never sends its token to another port of 127.0.0.1", async () => {
    // Another local service: it records what reaches it.
    const seen = [];
    const other = http.createServer((req, res) => {
      seen.push({ url: req.url, headers: req.headers });
      res.writeHead(200, { "Content-Type": "text/html", "Access-Control-Allow-Origin": "*" });
      res.end("<p>other</p>");
    });
    await new Promise((r) => other.listen(0, "127.0.0.1", r));
    const elsewhere = `http://127.0.0.1:${other.address().port}`;
    try {
      // The page has its token and talks to the bridge; then it opens the
      // other service in a tab of its own, and the browser does in another.
      assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
      const [opened] = await Promise.all([
        page.context().waitForEvent("page"),
        page.evaluate((url) => window.open(`${url}/from-the-page`), elsewhere),
      ]);
      await opened.waitForLoadState();
      await opened.close();
      const tab = await session.browser.newPage();
      await tab.goto(`${elsewhere}/opened`);
      await tab.close();
      assert.deepEqual(seen.map((r) => r.url).filter((u) => u !== "/favicon.ico").sort(), ["/from-the-page", "/opened"]);
      for (const r of seen) {
        assert.ok(!JSON.stringify(r).includes(app.token), `the token reached ${r.url}: ${JSON.stringify(r.headers)}`);
        assert.equal(r.headers.cookie, undefined, r.url);
      }
    } finally {
      // The browser may hold a connection it opened ahead and never used;
      // the server would wait for it to time out.
      other.closeAllConnections();
      await new Promise((r) => other.close(r));
    }
  });

  it("scripts dialog answers in bridge mode", async () => {
    const answer = await call(page, "bridge:dialog_answers", { answers: ["/tmp/picked"] });
    assert.deepEqual(answer.ok, null);
  });
});

// A WebSocket of our own on a bare socket, with the token, to send what a
// browser never would: its replies (text frames) and its end are recorded.
async function rawWebSocket(port, token) {
  const socket = net.connect(port, "127.0.0.1");
  socket.on("error", () => {});
  socket.write(
    `GET /ws?token=${token} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nOrigin: http://127.0.0.1:${port}\r\n` +
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" +
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
  );
  const ws = { socket, replies: [], closed: false };
  ws.ended = new Promise((resolve) => socket.once("close", () => resolve((ws.closed = true))));
  let buffer = Buffer.alloc(0);
  let upgraded = false;
  ws.open = new Promise((resolve, reject) => {
    socket.on("data", (d) => {
      buffer = Buffer.concat([buffer, d]);
      if (!upgraded) {
        const end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        const status = buffer.toString("latin1", 9, 12);
        if (status !== "101") return reject(new Error(buffer.toString("latin1", 0, end)));
        upgraded = true;
        buffer = buffer.subarray(end + 4);
        resolve();
      }
      // The server's frames are not masked.
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) [length, at] = [buffer.readUInt16BE(2), 4];
        else if (length === 127) [length, at] = [Number(buffer.readBigUInt64BE(2)), 10];
        if (buffer.length < at + length) return;
        if ((buffer[0] & 0x0f) === 1) ws.replies.push(buffer.toString("utf8", at, at + length));
        buffer = buffer.subarray(at + length);
      }
    });
    socket.once("close", () => reject(new Error("closed before the upgrade")));
  });
  await ws.open;
  return ws;
}

// One client frame (masked, with a zero key: the bytes stay as they are).
function clientFrame(opcode, fin, payload) {
  const head = Buffer.alloc(14);
  head[0] = (fin ? 0x80 : 0) | opcode;
  head[1] = 0x80 | 127;
  head.writeBigUInt64BE(BigInt(payload.length), 2);
  return Buffer.concat([head, payload]);
}

// Sends `text` in fragments of `size` bytes; stops when the socket ends.
async function sendFragmented(ws, text, size) {
  const bytes = Buffer.from(text);
  for (let at = 0; at < bytes.length && !ws.closed; at += size) {
    const last = at + size >= bytes.length;
    const frame = clientFrame(at === 0 ? 1 : 0, last, bytes.subarray(at, at + size));
    await new Promise((resolve) => ws.socket.write(frame, resolve));
  }
}

// True once `socket` has ended, false when it is still open after `limitMs`.
function endsWithin(socket, limitMs) {
  if (socket.destroyed) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), limitMs);
    socket.once("close", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

describe("the bridge's connections", () => {
  let session, app, page;

  before(async () => {
    session = await openBridgePage();
    ({ app, page } = session);
  });

  after(async () => session?.close());

  it("closes a connection that has not shown the token within a few seconds, and keeps the page's", async () => {
    const strangers = [
      ["says nothing", ""],
      ["sends half a request", `GET / HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n`],
      ["had a page file answered and stays", `GET /start.js HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\n\r\n`],
    ].map(([what, text]) => {
      const socket = net.connect(app.port, "127.0.0.1", () => socket.write(text));
      socket.on("error", () => {});
      socket.resume();
      return { what, socket };
    });
    for (const { what, socket } of strangers) {
      assert.ok(await endsWithin(socket, 30000), `a connection that ${what} is still open`);
    }
    assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
  });

  it("never reads a request body, with the token or without", async () => {
    for (const path of ["/", `/?token=${app.token}`, `/ws?token=${app.token}`]) {
      const socket = net.connect(app.port, "127.0.0.1");
      socket.on("error", () => {});
      socket.resume();
      // The bridge's end of the connection: its FIN (it reads nothing
      // more), or the whole socket gone.
      let ended = false;
      const end = () => (ended = true);
      socket.once("end", end);
      socket.once("close", end);
      socket.write(`POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:${app.port}\r\nContent-Length: 3000000000\r\n\r\n`);
      // As much as it takes, a MiB at a time, until the bridge ends the
      // connection (or for 30 s).
      const chunk = Buffer.alloc(1 << 20);
      const until = Date.now() + 30000;
      let sent = 0;
      while (!ended && Date.now() < until) {
        if (!socket.write(chunk)) {
          await new Promise((resolve) => {
            const timer = setTimeout(resolve, Math.max(0, until - Date.now()));
            for (const event of ["drain", "end", "close"]) socket.once(event, () => (clearTimeout(timer), resolve()));
          });
        }
        sent += chunk.length;
      }
      socket.destroy();
      assert.ok(ended, `${path}: still open`);
      assert.ok(sent < 64 << 20, `${path}: ${Math.round(sent / 2 ** 20)} MiB taken before the end`);
    }
    assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
  });

  it("puts fragments of one message together up to the limit and closes the socket past it", async () => {
    const invoke = '{"id":5,"cmd":"to_python_identifier_text","args":{"text":"Fragmented Message"}}';
    const fragment = 4 << 20;
    for (const [what, padding, answered] of [
      ["8 MiB in 2 fragments", 8 << 20, true],
      ["68 MiB in 17 fragments", 68 << 20, false],
    ]) {
      const ws = await rawWebSocket(app.port, app.token);
      try {
        await sendFragmented(ws, invoke + " ".repeat(padding - invoke.length), fragment);
        if (answered) {
          await until("the answer", () => ws.replies.length > 0 || ws.closed, 60000);
          assert.deepEqual(ws.replies.map((r) => JSON.parse(r)), [{ id: 5, ok: "fragmented_message" }], what);
        } else {
          assert.ok(await endsWithin(ws.socket, 60000), `${what}: the socket is still open`);
          assert.deepEqual(ws.replies, [], what);
        }
      } finally {
        ws.socket.destroy();
      }
    }
    assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
  });
});

describe("a flood of connections without the token", () => {
  it("stops neither a page with the token nor the bridge, which answers after the flood", async () => {
    // The descriptor limit of a common desktop session.
    const display = await startDisplay();
    const app = await startApp({ display: display.display, exe: "prlimit", args: ["--nofile=1024", executable] });
    const browser = await launchBrowser();
    const flood = [];
    try {
      // Twenty at a time, as fast as a listen queue takes them.
      let connected = 0;
      for (let i = 0; i < 1600; i++) {
        if (i % 20 === 0) await sleep(20);
        const socket = net.connect(app.port, "127.0.0.1", () => connected++);
        socket.on("error", () => {});
        flood.push(socket);
      }
      // Held until the application holds a thousand descriptors, as many as
      // the flood could take from it, or for 20 s.
      const held = (pid) => {
        try {
          return fs.readdirSync(`/proc/${pid}/fd`).length;
        } catch {
          return 0;  // gone meanwhile
        }
      };
      const descriptors = () => Math.max(...[app.child.pid, ...descendantsOf(app.child.pid).map((p) => p.pid)].map(held));
      await until("the flood to take the descriptors", () => connected >= 1024 && descriptors() >= 1000, 20000).catch(() => {});
      // With the flood held open, a page with the token.
      const page = await browser.newPage();
      await page.goto(app.url, { timeout: 60000 * timeScale });
      await connectPage(page);
      assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
      // After the flood.
      for (const socket of flood) socket.destroy();
      const again = await browser.newPage();
      await again.goto(app.url, { timeout: 60000 * timeScale });
      await connectPage(again);
      assert.equal((await call(again, "plugin:app|version")).ok, "1.4.3");
      assert.equal(app.exit, null, app.stderr);
    } finally {
      for (const socket of flood) socket.destroy();
      await browser.close();
      await stopApp(app);
      await display.stop();
    }
  });
});

// Slow readers in a Python child: sockets with a small receive buffer (so
// that an answer does not fit into the buffers on the way), each asking for
// `path` and reading its first bytes, then nothing until told ("read"), when
// each is read to its end and the bytes each got are printed as JSON.
const SLOW_READERS = `
import json, socket, sys
port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
readers = []
for _ in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\\r\\nHost: 127.0.0.1:{port}\\r\\n\\r\\n".encode())
    readers.append(s)
got = [len(s.recv(1024)) for s in readers]
print("holding", flush=True)
sys.stdin.readline()
for i, s in enumerate(readers):
    s.settimeout(60)
    try:
        while chunk := s.recv(65536):
            got[i] += len(chunk)
    except OSError:
        pass
print(json.dumps(got), flush=True)
`;

describe("slow readers of page files", () => {
  it("hold no place: a page with the token takes theirs, and each is cut for want of progress", async () => {
    // The real front end: page files of some MiB.
    const exe = join(sourceDir, "build/zintrover-studio");
    const assets = join(sourceDir, "frontend/dist/assets");
    const [largest] = fs.readdirSync(assets).sort((a, b) => fs.statSync(join(assets, b)).size - fs.statSync(join(assets, a)).size);
    const size = fs.statSync(join(assets, largest)).size;
    const display = await startDisplay();
    const app = await startApp({ display: display.display, exe });
    const browser = await launchBrowser();
    // As many as the bridge takes at a time.
    const readers = spawn("python3", ["-c", SLOW_READERS, String(app.port), `/assets/${largest}`, "128"], { stdio: ["pipe", "pipe", "inherit"] });
    let said = "";
    readers.stdout.on("data", (d) => (said += d));
    const sockets = () =>
      fs.readdirSync(`/proc/${app.child.pid}/fd`).filter((fd) => {
        try {
          return fs.readlinkSync(`/proc/${app.child.pid}/fd/${fd}`).startsWith("socket:");
        } catch {
          return false;
        }
      }).length;
    try {
      await until("every answer to begin", () => said.startsWith("holding\n"), 60000);
      assert.ok(sockets() > 128, `the application holds ${sockets()} sockets`);
      // A page with the token comes in while they hold on.
      const page = await browser.newPage();
      await page.goto(app.url, { timeout: 45000 * timeScale });
      await connectPage(page);
      assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
      assert.ok(sockets() > 64, "the page got in only once the slow readers were gone");
      // None of them keeps its place: its answer makes no progress.
      await until("the slow readers to be cut", () => sockets() < 64, 120000);
      readers.stdin.write("read\n");
      await until("the readers' counts", () => said.split("\n").length > 2, 60000);
      const got = JSON.parse(said.split("\n")[1]);
      assert.equal(got.length, 128);
      assert.deepEqual(got.filter((n) => n >= size), [], "each was cut before its answer's end");
      assert.equal((await call(page, "plugin:app|version")).ok, "1.4.3");
      assert.equal(app.exit, null, app.stderr);
    } finally {
      readers.kill("SIGKILL");
      await browser.close();
      await stopApp(app);
      await display.stop();
    }
  });
});

describe("without the variable", () => {
  it("opens no socket", async () => {
    const display = await startDisplay();
    const app = await startApp({ display: display.display, bridge: false });
    try {
      // Wait until the window is up, then look at the sockets it listens on.
      await new Promise((r) => setTimeout(r, 3000));
      const inodes = new Set();
      for (const fd of fs.readdirSync(`/proc/${app.child.pid}/fd`)) {
        const link = fs.readlinkSync(`/proc/${app.child.pid}/fd/${fd}`, { throwIfNoEntry: false }) ?? "";
        const m = /^socket:\[(\d+)\]$/.exec(link);
        if (m) inodes.add(m[1]);
      }
      const listening = [];
      for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
        for (const line of fs.readFileSync(table, "utf8").split("\n").slice(1)) {
          const f = line.trim().split(/\s+/);
          if (f.length > 9 && f[3] === "0A" && inodes.has(f[9])) listening.push(f[1]);
        }
      }
      assert.deepEqual(listening, []);
      assert.equal(app.exit, null, app.stderr);
    } finally {
      await stopApp(app);
      await display.stop();
    }
  });
});
