// The bridge from a browser: the page's policy, the grant table's refusals,
// the dispatcher's texts, bad messages, and the bridge's own checks.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";

import { call, openBridgePage, startApp, startDisplay, stopApp } from "./harness.mjs";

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
function upgrade(port, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: "127.0.0.1",
      port,
      path: "/ws",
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
    ];
    for (const [[cmd, args], expected] of cases) {
      const { id, ...answer } = await call(page, cmd, args);
      assert.ok(typeof id === "number");
      assert.deepEqual(answer, expected, cmd);
    }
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

  it("refuses a wrong token, Host or Origin with 403", async () => {
    const good = { Host: `127.0.0.1:${app.port}` };
    const origin = `http://127.0.0.1:${app.port}`;
    assert.equal((await request(app.port, { path: `/?token=${app.token}`, headers: good })).status, 200);
    assert.equal((await request(app.port, { path: `/start.js`, headers: { ...good, Cookie: `zr_bridge_token=${app.token}` } })).status, 200);
    assert.equal((await request(app.port, { path: `/nothing.js?token=${app.token}`, headers: good })).status, 404);
    assert.equal((await request(app.port, { path: `/some/route?token=${app.token}`, headers: good })).status, 200);
    const wrong = "0".repeat(64);
    for (const [path, headers] of [
      ["/", good],
      [`/?token=${wrong}`, good],
      ["/start.js", { ...good, Cookie: `zr_bridge_token=${wrong}` }],
      [`/?token=${app.token}`, { Host: `localhost:${app.port}` }],
      [`/?token=${app.token}`, { Host: `127.0.0.1` }],
      [`/?token=${app.token}`, { ...good, Origin: "http://evil.example" }],
      [`/?token=${app.token}`, { ...good, Origin: `http://localhost:${app.port}` }],
    ]) {
      assert.equal((await request(app.port, { path, headers })).status, 403, `${path} ${JSON.stringify(headers)}`);
    }
    const cookie = `zr_bridge_token=${app.token}`;
    assert.equal(await upgrade(app.port, { ...good, Origin: origin, Cookie: cookie }), 101);
    assert.equal(await upgrade(app.port, { ...good, Cookie: cookie }), 403);
    assert.equal(await upgrade(app.port, { ...good, Origin: "http://evil.example", Cookie: cookie }), 403);
    assert.equal(await upgrade(app.port, { ...good, Origin: origin, Cookie: `zr_bridge_token=${wrong}` }), 403);
    assert.equal(await upgrade(app.port, { Host: `localhost:${app.port}`, Origin: origin, Cookie: cookie }), 403);
  });

  it("serves local image files only on the asset path", async () => {
    fs.writeFileSync(`${app.home}/prompt.png`, "png-bytes");
    fs.writeFileSync(`${app.home}/phases.py`, "secret = 1\n");
    const get = (file) =>
      request(app.port, {
        path: `/asset/${encodeURIComponent(`${app.home}/${file}`)}`,
        headers: { Host: `127.0.0.1:${app.port}`, Cookie: `zr_bridge_token=${app.token}` },
      });
    const png = await get("prompt.png");
    assert.deepEqual([png.status, png.headers["content-type"], png.body], [200, "image/png", "png-bytes"]);
    assert.equal((await get("phases.py")).status, 403);
    assert.equal((await get("missing.png")).status, 404);
  });

  it("scripts dialog answers in bridge mode", async () => {
    const answer = await call(page, "bridge:dialog_answers", { answers: ["/tmp/picked"] });
    assert.deepEqual(answer.ok, null);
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
