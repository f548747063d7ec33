// The shell's plug-in services from a browser through the test bridge: the
// store across a restart, files into a dialog-picked folder within the
// scope, fetches from a loopback code host, opening through a stand-in
// xdg-open, a signed update installed into a copy of the executable and
// brought back by a restart, the deadlines of fetches and updates against
// servers that never finish, deep links from a second launch, and the
// granted commands no plug-in has.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

import {
  alive,
  artefacts,
  call,
  connectPage,
  descendantsOf,
  executable,
  launchBrowser,
  sleep,
  startApp,
  startDisplay,
  stopApp,
  screenshot,
  tempDir,
  timeScale,
  until,
} from "./harness.mjs";

// A loopback HTTP server whose routes a test sets: path -> {status, body, headers}.
async function fakeServer() {
  const routes = new Map();
  const server = http.createServer((req, res) => {
    const r = routes.get(req.url.split("?")[0]);
    if (!r) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(r.status ?? 200, { "Content-Length": Buffer.byteLength(r.body ?? ""), ...(r.headers ?? {}) });
    res.end(r.body ?? "");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    routes,
    url: (p) => `http://127.0.0.1:${server.address().port}${p}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// The application, a browser and a connected page; `reconnect` follows the
// application through a restart (a new bridge line, the page loaded again).
async function session(options) {
  const s = {};
  s.display = await startDisplay();
  s.app = await startApp({ display: s.display.display, ...options(s) });
  s.browser = await launchBrowser();
  s.page = await s.browser.newPage();
  s.reconnect = async () => {
    await s.page.goto(s.app.url);
    await connectPage(s.page);
  };
  await s.reconnect();
  s.close = async () => {
    await s.browser?.close();
    try {
      await stopApp(s.app);
    } finally {
      await s.display.stop();
    }
  };
  return s;
}

// Restarts through the process plug-in and waits for the new image's bridge.
async function restart(s) {
  const before = fs.readFileSync(s.app.bridgeFile, "utf8");
  s.app.noteHelpers();
  const oldHelpers = [...s.app.helpers];
  // The reply may never come: the process becomes the new image.
  await Promise.race([call(s.page, "plugin:process|restart", {}), sleep(3000)]);
  await until("the new bridge line", () => {
    try {
      const now = fs.readFileSync(s.app.bridgeFile, "utf8");
      return now.endsWith("\n") && now !== before;
    } catch {
      return false;
    }
  });
  await s.app.waitForBridge();
  await s.reconnect();
  return { before: before.trim(), oldHelpers };
}

const ok = async (page, cmd, args) => {
  const r = await call(page, cmd, args);
  assert.equal(r.err, undefined, `${cmd}: ${JSON.stringify(r.err)}`);
  return r.ok;
};

describe("the plug-in services", () => {
  let s, codeHost, fakeBin, opened;

  before(async () => {
    codeHost = await fakeServer();
    fakeBin = tempDir("zr-fakebin-");
    opened = path.join(fakeBin, "opened.txt");
    fs.writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> ${opened}\n`, { mode: 0o755 });
    s = await session(() => ({ env: { PATH: `${fakeBin}:${process.env.PATH}` } }));
  });

  after(async () => {
    await s?.close();
    await codeHost?.close();
    fs.rmSync(fakeBin, { recursive: true, force: true });
  });

  it("writes into a scripted dialog-picked folder and the system's folders, within the scope", async () => {
    const home = s.app.home;
    const picked = path.join(home, "Documents", "templates");
    fs.mkdirSync(picked, { recursive: true });
    fs.mkdirSync(path.join(home, "proj", ".git"), { recursive: true });
    fs.mkdirSync(path.join(home, "proj", ".venv"), { recursive: true });
    fs.symlinkSync(path.join(home, "proj", ".git"), path.join(home, "proj", "notes"));
    await ok(s.page, "bridge:dialog_answers", { answers: [picked] });
    const folder = await ok(s.page, "plugin:dialog|open", { options: { directory: true, title: "Pick a folder" } });
    assert.equal(folder, picked);
    await ok(s.page, "plugin:fs|write_file", { path: path.join(folder, "procedure.yaml"), data: "name: Demo\n" });
    assert.equal(fs.readFileSync(path.join(picked, "procedure.yaml"), "utf8"), "name: Demo\n");

    const system = fs.mkdtempSync("/var/tmp/zr-plugins-");
    try {
      await ok(s.page, "plugin:fs|write_file", { path: path.join(system, "a.bin"), data: [1, 2, 3] });
      assert.deepEqual([...fs.readFileSync(path.join(system, "a.bin"))], [1, 2, 3]);
    } finally {
      fs.rmSync(system, { recursive: true, force: true });
    }
    const venvFile = path.join(home, "proj", ".venv", "pyvenv.cfg");
    await ok(s.page, "plugin:fs|write_file", { path: venvFile, data: "home = /usr\n" });
    assert.equal(fs.readFileSync(venvFile, "utf8"), "home = /usr\n");

    for (const refused of [
      path.join(home, "proj", ".git", "config"),
      path.join(home, ".profile"),
      path.join(home, "proj", "notes", "HEAD"),
    ]) {
      const r = await call(s.page, "plugin:fs|write_file", { path: refused, data: "x" });
      assert.equal(r.err, `forbidden path: ${refused}`);
      assert.equal(fs.existsSync(refused), false);
    }
    assert.deepEqual(fs.readdirSync(path.join(home, "proj", ".git")), []);
  });

  it("answers a path of thousands of components, refuses a NUL or an over-long one, and lives on", async () => {
    const home = s.app.home;
    const keys = path.join(home, ".ssh", "authorized_keys");
    fs.mkdirSync(path.dirname(keys), { recursive: true });
    fs.writeFileSync(path.join(home, ".ssh", "known_hosts"), "host KEEP\n");
    // A call that kills the application never answers: race it against the exit.
    const died = s.app.exited.then((exit) => ({ died: exit }));
    const answer = async (cmd, args) => {
      const r = await Promise.race([call(s.page, cmd, args), died]);
      assert.equal(r.died, undefined, `${cmd} killed the application: ${JSON.stringify(r.died)} ${s.app.stderr.slice(-2000)}`);
      return "err" in r ? { err: r.err } : { ok: r.ok };
    };
    const deep = "/nonexistent" + "/a".repeat(2000);
    assert.equal(deep.length, 4012);
    assert.deepEqual(await answer("plugin:fs|exists", { path: deep }), { ok: false });
    const tooLong = "/nonexistent" + "/a".repeat(2100);
    assert.deepEqual(await answer("plugin:fs|exists", { path: tooLong }), {
      err: `invalid args \`path\` for command \`exists\`: the path is ${tooLong.length} bytes long, longer than the system's limit of 4095`,
    });
    assert.deepEqual(await answer("plugin:fs|write_file", { path: `${keys}\u0000/../..`, data: "ssh-ed25519 EVIL\n" }), {
      err: "invalid args `path` for command `write_file`: the path holds a NUL character",
    });
    assert.deepEqual(fs.readdirSync(path.dirname(keys)), ["known_hosts"]);
    assert.equal(fs.readFileSync(path.join(home, ".ssh", "known_hosts"), "utf8"), "host KEEP\n");
    assert.deepEqual(await answer("plugin:fs|exists", { path: path.join(home, "bridge.txt") }), { ok: true });
  });

  it("fetches from a loopback code host and refuses file: and ftp: with the exact text", async () => {
    codeHost.routes.set("/repos/zr/templates/contents/procedure.yaml", { body: "name: Template\n" });
    const url = codeHost.url("/repos/zr/templates/contents/procedure.yaml");
    const rid = await ok(s.page, "plugin:http|fetch", { clientConfig: { method: "GET", url, headers: [["Accept", "text/plain"]] } });
    const head = await ok(s.page, "plugin:http|fetch_send", { rid });
    assert.equal(head.status, 200);
    assert.equal(head.url, url);
    // The body comes as bytes in one binary message.
    const { id, ...body } = await call(s.page, "plugin:http|fetch_read_body", { rid: head.rid });
    assert.deepEqual(body, { ok: null, bytes: [], data: [...Buffer.from("name: Template\n")] });
    // Control characters too: as many bytes as the body, not six times as many as JSON text.
    const controls = Buffer.alloc(1 << 20, 1);
    codeHost.routes.set("/controls", { body: controls });
    const sent = await ok(s.page, "plugin:http|fetch_send", { rid: await ok(s.page, "plugin:http|fetch", { clientConfig: { url: codeHost.url("/controls") } }) });
    const frames = await s.page.evaluate(() => window.zr.raw.length);
    const controlBody = await call(s.page, "plugin:http|fetch_read_body", { rid: sent.rid });
    assert.equal(controlBody.data.length, controls.length);
    assert.ok(controlBody.data.every((b) => b === 1));
    const frame = await s.page.evaluate((n) => {
      const f = window.zr.raw.slice(n).find((r) => typeof r !== "string");
      return f ? f.byteLength : null;
    }, frames);
    assert.ok(frame !== null && frame < controls.length + 1024, `the answer came as ${frame} bytes of binary`);
    for (const bad of ["file:///etc/passwd", "ftp://127.0.0.1/file"]) {
      const r = await call(s.page, "plugin:http|fetch", { clientConfig: { method: "GET", url: bad } });
      assert.equal(r.err, `url not allowed on the configured scope: ${bad}`);
    }
  });

  it("opens an https address with xdg-open as one argument and refuses file:", async () => {
    await ok(s.page, "plugin:shell|open", { path: "https://dashboard.example.org/sign-in?from=studio" });
    assert.equal(fs.readFileSync(opened, "utf8"), "1\nhttps://dashboard.example.org/sign-in?from=studio\n");
    const r = await call(s.page, "plugin:shell|open", { path: "file:///etc/passwd" });
    assert.equal(r.err, "the target does not match the open pattern: file:///etc/passwd");
    assert.equal(fs.readFileSync(opened, "utf8"), "1\nhttps://dashboard.example.org/sign-in?from=studio\n");
  });

  it("answers every granted command it does not build with \"Command {} not found\"", async () => {
    const notBuilt = {
      app: ["bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version"],
      dialog: ["ask", "confirm", "message"],
      fs: ["create", "lstat", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "stat",
        "truncate", "unwatch", "watch", "write_text_file"],
      image: ["from_bytes", "from_path", "new", "rgba", "size"],
      menu: ["append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"],
      path: ["extname", "is_absolute", "normalize", "resolve"],
      process: ["exit"],
      tray: ["get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"],
      upload: ["download", "upload"],
      webview: ["get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"],
      window: ["available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "theme", "title"],
    };
    let count = 0;
    for (const [plugin, commands] of Object.entries(notBuilt)) {
      for (const command of commands) {
        const key = `plugin:${plugin}|${command}`;
        assert.equal((await call(s.page, key, {})).err, `Command ${key} not found`);
        count++;
      }
    }
    assert.equal(count, 95);
    assert.equal(await ok(s.page, "plugin:window|set_fullscreen", { value: true }), null);
    assert.equal(await ok(s.page, "plugin:window|set_fullscreen", { value: false }), null);
  });

  it("keeps a store across a restart, with a new bridge token and nothing of the old process left", async () => {
    const rid = await ok(s.page, "plugin:store|load", { path: "credentials.json", options: { autoSave: false } });
    await ok(s.page, "plugin:store|set", { rid, key: "apiKey", value: "zr-key-1" });
    await ok(s.page, "plugin:store|save", { rid });
    const file = path.join(s.app.home, "data", "zintrover-studio", "credentials.json");
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.ok(!s.app.stdout.includes("zr-key-1"), "store values are never logged");

    const { before, oldHelpers } = await restart(s);
    assert.notEqual(s.app.url, before);
    await until("the old image's helpers to end", () => !oldHelpers.some(alive), 10000);
    assert.equal(await ok(s.page, "plugin:store|get_store", { path: "credentials.json" }), null);
    const again = await ok(s.page, "plugin:store|load", { path: "credentials.json" });
    assert.deepEqual(await ok(s.page, "plugin:store|get", { rid: again, key: "apiKey" }), ["zr-key-1", true]);
  });
});

// A throw-away minisign key in `folder`; its public key as the build carries it.
function makeKey(folder) {
  fs.mkdirSync(folder, { recursive: true });
  execFileSync("minisign", ["-G", "-W", "-p", path.join(folder, "k.pub"), "-s", path.join(folder, "k.sec")], { stdio: "ignore" });
  return { folder, pubkey: fs.readFileSync(path.join(folder, "k.pub")).toString("base64") };
}
// The trusted comment names the release's version, as a release's does.
function sign(key, file, version = "1.5.0") {
  const comment = `timestamp:1764547200\tfile:update.bin\tversion:${version}`;
  execFileSync("minisign", ["-S", "-s", path.join(key.folder, "k.sec"), "-m", file, "-x", `${file}.minisig`, "-t", comment], { stdio: "ignore" });
  return fs.readFileSync(`${file}.minisig`).toString("base64");
}

describe("self-update", () => {
  let s, server, dir, copy, keys, updateBytes, original;

  function release(version, signature) {
    server.routes.set("/update/linux-x86_64/1.4.3", {
      body: JSON.stringify({ version, notes: "Faster runs", pub_date: "2026-12-01T00:00:00Z", url: server.url("/files/update.bin"), signature }),
    });
  }

  before(async () => {
    server = await fakeServer();
    dir = tempDir("zr-update-");
    copy = path.join(dir, "zintrover-studio");
    fs.copyFileSync(executable, copy);
    fs.chmodSync(copy, 0o755);
    original = fs.readFileSync(copy);
    // The new image: the same program with a marker after its end (still runs).
    updateBytes = Buffer.concat([original, Buffer.from("\nzr-update 1.5.0\n")]);
    fs.writeFileSync(path.join(dir, "update.bin"), updateBytes);
    keys = makeKey(path.join(dir, "key"));
    s = await session(() => ({
      exe: copy,
      env: {
        ZINTROVER_TEST_UPDATE_ENDPOINT: server.url("/update/{{target}}-{{arch}}/{{current_version}}"),
        ZINTROVER_TEST_UPDATE_PUBKEY: keys.pubkey,
      },
    }));
  });

  after(async () => {
    await s?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("refuses an older version, one offered as newer, a tampered file and another key, leaving the copy as it was", async () => {
    release("1.4.2", sign(keys, path.join(dir, "update.bin"), "1.4.2"));
    assert.equal(await ok(s.page, "plugin:updater|check", {}), null);

    // An older signed release whose answer says it is newer.
    server.routes.set("/files/update.bin", { body: updateBytes });
    release("1.5.0", sign(keys, path.join(dir, "update.bin"), "1.4.2"));
    assert.equal((await call(s.page, "plugin:updater|check", {})).err,
      "the update was refused: it is offered as version 1.5.0 but signed as version 1.4.2");

    const good = sign(keys, path.join(dir, "update.bin"));
    const other = makeKey(path.join(dir, "other-key"));
    const cases = [
      ["tampered", Buffer.concat([updateBytes, Buffer.from("x")]), good, "the update was refused: the signature of the update does not match it"],
      ["another key", updateBytes, sign(other, path.join(dir, "update.bin")), "the update was refused: the update is signed with another key"],
    ];
    for (const [name, bytes, signature, error] of cases) {
      server.routes.set("/files/update.bin", { body: bytes, headers: { "Content-Type": "application/octet-stream" } });
      release("1.5.0", signature);
      // What the signature alone shows is refused by the check already.
      const found = await call(s.page, "plugin:updater|check", {});
      const r = found.err ? found : await call(s.page, "plugin:updater|download_and_install", { rid: found.ok.rid, onEvent: 1 });
      assert.ok(r.err?.startsWith(error), `${name}: ${r.err}`);
      assert.ok(fs.readFileSync(copy).equals(original), `${name}: the copy is unchanged`);
    }
    assert.deepEqual(fs.readdirSync(dir).filter((f) => f.includes(".update-")), [], "no download is left beside the copy");
  });

  it("installs a signed update into the copy, and a restart brings the copy back", async () => {
    server.routes.set("/files/update.bin", { body: updateBytes });
    release("1.5.0", sign(keys, path.join(dir, "update.bin")));
    await ok(s.page, "plugin:event|listen", { event: "updater-download-progress", handler: 4 });
    const found = await ok(s.page, "plugin:updater|check", {});
    assert.equal(found.currentVersion, "1.4.3");
    assert.equal(found.body, "Faster runs");
    await ok(s.page, "plugin:updater|download_and_install", { rid: found.rid, onEvent: 9 });
    assert.ok(fs.readFileSync(copy).equals(updateBytes), "the copy holds the update");
    assert.equal(fs.statSync(copy).mode & 0o777, 0o755);
    const progress = await until("the progress events", async () => {
      const events = await s.page.evaluate(() => window.zr.events.filter((e) => e.handler === 4).map((e) => e.payload));
      return events.at(-1)?.event === "Finished" ? events : null;
    });
    assert.deepEqual(progress[0], { channel: 9, event: "Started", data: { contentLength: updateBytes.length } });
    assert.equal(progress.slice(1, -1).reduce((n, e) => n + e.data.chunkLength, 0), updateBytes.length);

    const { before, oldHelpers } = await restart(s);
    assert.notEqual(s.app.url, before);
    assert.equal(fs.readFileSync(`/proc/${s.app.child.pid}/exe`).equals(updateBytes), true, "the running image is the update");
    await s.page.waitForFunction(() => document.getElementById("version")?.textContent === "1.4.3");
    await until("the old image's helpers to end", () => !oldHelpers.some(alive), 10000);
    // The window of the new image, kept as an artefact.
    await until("the new image's window", () => {
      try {
        return execFileSync("xwininfo", ["-root", "-tree"], { env: { ...process.env, DISPLAY: s.display.display } })
          .toString()
          .includes('"ZintRover Studio"');
      } catch {
        return false;
      }
    });
    await sleep(500);
    screenshot(s.display.display, path.join(artefacts, "after-update-restart.png"));
  });
});

// Servers that never finish an answer, against deadlines a test may give
// the exchanges (ZINTROVER_TEST_HTTP_DEADLINES, with the bridge only): a
// trickle (its head, then one byte a second), a stream fast enough for the
// low-speed limit that never ends, and a listener whose one place is taken,
// so that a new connection is never accepted.
describe("deadlines of the HTTP and update exchanges", () => {
  const DEADLINES = "connect_ms=1000,low_speed_bytes=64,low_speed_ms=2000,total_ms=8000";
  let s, server, full, dir, keys;
  const routes = new Map();

  // A listener with a backlog of one, filled by a connection of its own.
  const FULL_LISTENER = `
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)
c = socket.create_connection(s.getsockname())
print(s.getsockname()[1], flush=True)
sys.stdin.read()
`;

  // What one call answers, or a failure once it has taken far longer than
  // any deadline here (an exchange without one never ends).
  const settled = (promise, what) => {
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve({ err: `${what}: no answer after ${30 * timeScale} s` }), 30000 * timeScale);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  };
  const fetchError = async (url) => {
    const rid = await ok(s.page, "plugin:http|fetch", { clientConfig: { method: "GET", url } });
    return (await settled(call(s.page, "plugin:http|fetch_send", { rid }), url)).err;
  };

  before(async () => {
    const timers = new Set();
    server = http.createServer((req, res) => {
      const kind = routes.get(req.url.split("?")[0]) ?? "trickle";
      if (typeof kind === "object") return res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(kind));
      res.writeHead(200, kind === "trickle" ? { "Content-Length": 100000 } : {});
      const timer = setInterval(() => res.write(kind === "trickle" ? "x" : "y".repeat(256)), kind === "trickle" ? 1000 : 50);
      timers.add(timer);
      res.on("close", () => (clearInterval(timer), timers.delete(timer)));
    });
    server.stopAll = () => (timers.forEach(clearInterval), server.closeAllConnections());
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    full = spawn("python3", ["-c", FULL_LISTENER], { stdio: ["pipe", "pipe", "inherit"] });
    full.port = await new Promise((resolve, reject) => {
      full.stdout.once("data", (d) => resolve(Number(String(d).trim())));
      full.once("exit", (code) => reject(new Error(`the full listener exited with ${code}`)));
    });
    dir = tempDir("zr-deadlines-");
    keys = makeKey(path.join(dir, "key"));
    // A copy, so that what a download leaves beside the executable shows.
    fs.mkdirSync(path.join(dir, "bin"));
    const copy = path.join(dir, "bin", "zintrover-studio");
    fs.copyFileSync(executable, copy);
    fs.chmodSync(copy, 0o755);
    const base = `http://127.0.0.1:${server.address().port}`;
    s = await session(() => ({
      exe: copy,
      env: {
        ZINTROVER_TEST_HTTP_DEADLINES: DEADLINES,
        ZINTROVER_TEST_UPDATE_ENDPOINT: `${base}/update/{{current_version}}`,
        ZINTROVER_TEST_UPDATE_PUBKEY: keys.pubkey,
      },
    }));
    s.base = base;
  });

  after(async () => {
    await s?.close();
    server?.stopAll();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (full && full.exitCode === null) {
      full.stdin.end();
      await new Promise((resolve) => full.once("exit", resolve));
    }
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it("ends a fetch from a trickle, an endless stream and a listener that never accepts, each with its text", async () => {
    const cases = [
      [`${s.base}/trickle`, "fewer than 64 bytes moved in 2 s"],
      [`${s.base}/stream`, "no complete answer within 8 s"],
      [`http://127.0.0.1:${full.port}/`, "no connection within 1 s"],
    ];
    routes.set("/stream", "stream");
    for (const [url, text] of cases) assert.equal(await fetchError(url), `error sending request for url (${url}): ${text}`);
    // The application still answers at once.
    routes.set("/quick", { ok: true });
    assert.equal(await fetchError(`${s.base}/quick`), undefined);
  });

  it("ends an update check whose answer trickles, and a download that never ends", async () => {
    const endpoint = `${s.base}/update/1.4.3`;
    routes.set("/update/1.4.3", "trickle");
    assert.equal((await settled(call(s.page, "plugin:updater|check", {}), "check")).err,
      `Could not fetch a valid release JSON from the remote: error sending request for url (${endpoint}): fewer than 64 bytes moved in 2 s`);

    const file = path.join(dir, "update.bin");
    fs.writeFileSync(file, "a release\n");
    routes.set("/files/update.bin", "stream");
    routes.set("/update/1.4.3", { version: "1.5.0", notes: "", pub_date: "2026-12-01T00:00:00Z", url: `${s.base}/files/update.bin`, signature: sign(keys, file) });
    const found = await ok(s.page, "plugin:updater|check", {});
    assert.equal((await settled(call(s.page, "plugin:updater|download", { rid: found.rid, onEvent: 1 }), "download")).err,
      `the update download failed: error sending request for url (${s.base}/files/update.bin): no complete answer within 8 s`);
    assert.deepEqual(fs.readdirSync(path.join(dir, "bin")), ["zintrover-studio"], "no download is left beside the executable");
  });
});

describe("single instance and deep links", () => {
  let s;

  before(async () => {
    s = await session(() => ({}));
  });

  after(async () => s?.close());

  it("hands a second launch's deep link to the first instance's page and exits 0", async () => {
    await ok(s.page, "plugin:event|listen", { event: "deep-link://new-url", handler: 5 });
    const second = spawn(executable, ["zintrover-studio://auth#token=x"], { env: s.app.childEnv, stdio: "ignore" });
    const code = await new Promise((resolve) => second.once("exit", resolve));
    assert.equal(code, 0);
    const links = await until("the deep-link event", async () => {
      const got = await s.page.evaluate(() => window.zr.events.filter((e) => e.handler === 5).map((e) => e.payload));
      return got.length ? got : null;
    });
    assert.deepEqual(links, [["zintrover-studio://auth#token=x"]]);
    await sleep(200);
    assert.ok(!s.app.stdout.includes("token=x") && !s.app.stderr.includes("token=x"), "links are never logged");
  });

  it("refuses a message from another user's socket", { skip: process.getuid() !== 0 && "switching users needs root" }, async () => {
    // The bridge file's instance has a folder of its own in the instance
    // folder ($XDG_RUNTIME_DIR, the home here).
    const instances = path.join(s.app.home, "zintrover-studio");
    const [own] = fs.readdirSync(instances).filter((name) => name.startsWith("bridge-"));
    const folder = path.join(instances, own);
    const socketPath = path.join(folder, "instance.sock");
    // Let the other user reach the socket, so that only the peer check stands.
    for (const [p, mode] of [[s.app.home, 0o755], [instances, 0o755], [folder, 0o755], [socketPath, 0o777]]) fs.chmodSync(p, mode);
    // The instance may close the connection before reading: any socket error
    // counts as a refusal, as does an empty answer.
    const program = [
      "import socket,sys",
      "s=socket.socket(socket.AF_UNIX)",
      "s.connect(sys.argv[1])",
      "try:",
      "  s.sendall(b'{\"args\":[\"zintrover-studio://auth#token=y\"],\"cwd\":\"/\"}')",
      "  s.shutdown(socket.SHUT_WR)",
      "  r=s.recv(16)",
      "except OSError:",
      "  r=b''",
      "print(repr(r))",
    ].join("\n");
    const out = execFileSync("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", program, socketPath]).toString();
    assert.equal(out, "b''\n");
    await sleep(300);
    const links = await s.page.evaluate(() => window.zr.events.filter((e) => e.handler === 5).map((e) => e.payload));
    assert.deepEqual(links, [["zintrover-studio://auth#token=x"]]);
    fs.chmodSync(s.app.home, 0o700);
  });
});
