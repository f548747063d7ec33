import { describe, expect, it, vi } from "vitest";

import { bridgeToken, connectShell, convertFileSrc, createShellTransport, decodeBase64, readFrame, type Channel } from "./transport";

// A back end in memory: answers listen with growing ids, records requests.
// Runs printing work at once, with all the time it wants.
const now = (work: (deadline: { timeRemaining(): number }) => void) => work({ timeRemaining: () => Infinity });

function fakeBackEnd(answer?: (cmd: string, args?: Record<string, unknown>) => unknown) {
  const requests: { cmd: string; args?: Record<string, unknown> }[] = [];
  let nextEventId = 100;
  const channel: Channel = {
    async request(message) {
      requests.push(message);
      if (message.cmd === "plugin:event|listen") return JSON.stringify({ ok: nextEventId++ });
      if (message.cmd === "fails") return JSON.stringify({ err: "Command fails not found" });
      return JSON.stringify({ ok: answer ? answer(message.cmd, message.args) : null });
    },
  };
  return { channel, requests };
}

describe("shell transport", () => {
  it("resolves with ok and rejects with err", async () => {
    const { channel, requests } = fakeBackEnd(() => "hello_world");
    const shell = createShellTransport(channel);
    await expect(shell.invoke("to_python_identifier_text", { text: "Hello World" })).resolves.toBe("hello_world");
    await expect(shell.invoke("fails")).rejects.toBe("Command fails not found");
    expect(requests[0]).toEqual({ cmd: "to_python_identifier_text", args: { text: "Hello World" } });
    expect(requests[1]).toEqual({ cmd: "fails" });
  });

  it("hands each delivered event to the handlers of its number, in order, until unlisten", async () => {
    const { channel, requests } = fakeBackEnd();
    const shell = createShellTransport(channel);
    const seen: unknown[] = [];
    const unlisten = await shell.listen("job-progress-event", (e) => seen.push(e.payload));
    const onceSeen: unknown[] = [];
    await shell.once("job-progress-event", (e) => onceSeen.push(e.payload));
    expect(requests.map((r) => r.args)).toEqual([
      { event: "job-progress-event", handler: 1 },
      { event: "job-progress-event", handler: 2 },
    ]);
    shell.deliver({
      events: [
        { event: "job-progress-event", handler: 1, payload: 1 },
        { event: "job-progress-event", handler: 2, payload: 1 },
        { event: "job-progress-event", handler: 1, payload: 2 },
        { event: "job-progress-event", handler: 2, payload: 2 },
      ],
    });
    expect(seen).toEqual([1, 2]);
    expect(onceSeen).toEqual([1]);
    unlisten();
    shell.deliver({ events: [{ event: "job-progress-event", handler: 1, payload: 3 }] });
    expect(seen).toEqual([1, 2]);
    expect(requests.filter((r) => r.cmd === "plugin:event|unlisten").map((r) => r.args)).toEqual([
      { event: "job-progress-event", eventId: 101 },
      { event: "job-progress-event", eventId: 100 },
    ]);
  });

  it("emits to all pages or to a labelled one, and prints log records", async () => {
    const { channel, requests } = fakeBackEnd();
    const log = { error: vi.fn(), warn: vi.fn(), info: vi.fn(), debug: vi.fn() };
    const shell = createShellTransport(channel, log, now);
    await shell.emit("x", { a: 1 });
    await shell.emit("x", 2, { label: "main" });
    expect(requests).toEqual([
      { cmd: "plugin:event|emit", args: { event: "x", payload: { a: 1 } } },
      { cmd: "plugin:event|emit_to", args: { target: "main", event: "x", payload: 2 } },
    ]);
    shell.deliver({ log: [{ level: "warn", message: "careful" }, { level: "trace", message: "fine" }] });
    expect(log.warn).toHaveBeenCalledWith("careful");
    expect(log.debug).toHaveBeenCalledWith("fine");
  });

  it("prints log records later, in order, consecutive ones of one level as one entry, while the deadline leaves time", () => {
    const calls: string[] = [];
    const record = (level: string) => (message: string) => void calls.push(`${level}: ${message}`);
    const log = { error: record("error"), warn: record("warn"), info: record("info"), debug: record("debug") };
    const waiting: ((deadline: { timeRemaining(): number }) => void)[] = [];
    const shell = createShellTransport(fakeBackEnd().channel, log, (work) => void waiting.push(work));
    const entries = [
      ["debug", "a"],
      ["trace", "b"],
      ["error", "c"],
      ["debug", "d"],
    ].map(([level, message]) => ({ level: level!, message: message! }));
    shell.deliver({ log: entries });
    shell.deliver({ log: [{ level: "debug", message: "e" }] });
    expect(calls).toEqual([]);
    expect(waiting).toHaveLength(1);
    // No time left: one entry, and the rest waits for the next turn.
    waiting.shift()!({ timeRemaining: () => 0 });
    expect(calls).toEqual(["debug: a\nb"]);
    waiting.shift()!({ timeRemaining: () => 50 });
    expect(calls).toEqual(["debug: a\nb", "error: c", "debug: d\ne"]);
    expect(waiting).toHaveLength(0);
  });

  it("uses the window's message handler when there is one and receives batches through __zrShell", async () => {
    const postMessage = vi.fn(async (text: string) => {
      const message = JSON.parse(text) as { cmd: string };
      return JSON.stringify(message.cmd === "plugin:event|listen" ? { ok: 1 } : { ok: "1.4.3" });
    });
    const win: Parameters<typeof connectShell>[0] = { webkit: { messageHandlers: { zr: { postMessage } } } };
    const shell = connectShell(win);
    await expect(shell.invoke("plugin:app|version")).resolves.toBe("1.4.3");
    expect(postMessage).toHaveBeenCalledWith(JSON.stringify({ cmd: "plugin:app|version" }));
    const seen: unknown[] = [];
    await shell.listen("deep-link://new-url", (e) => seen.push(e.payload));
    win.__zrShell?.deliver({ events: [{ event: "deep-link://new-url", handler: 1, payload: ["zintrover-studio://a"] }] });
    expect(seen).toEqual([["zintrover-studio://a"]]);
  });
  it("puts a binary reply's bytes in the place its header names, through the window and the bridge", async () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    const base64 = btoa(String.fromCharCode(...all));
    // The window: [header, base64].
    const postMessage = vi.fn(async (text: string) => {
      const { cmd } = JSON.parse(text) as { cmd: string };
      if (cmd === "read_attachment_file") return ['{"ok":null,"bytes":[]}', base64];
      if (cmd === "plugin:fs|read") return ['{"ok":[null,256],"bytes":[0]}', base64];
      return JSON.stringify({ err: "File not found: /x" });
    });
    const shell = connectShell({ webkit: { messageHandlers: { zr: { postMessage } } } });
    await expect(shell.invoke("read_attachment_file", { filePath: "/r" })).resolves.toEqual(all);
    await expect(shell.invoke("plugin:fs|read", { rid: 1, len: 300 })).resolves.toEqual([all, 256]);
    await expect(shell.invoke("missing")).rejects.toBe("File not found: /x");

    // The bridge: one binary message, the id in its header.
    const { bridge, socket } = openBridge();
    try {
      expect(socket.binaryType).toBe("arraybuffer");
      socket.fire("open");
      const first = bridge.invoke("read_attachment_file", { filePath: "/a" });
      const second = bridge.invoke("read_attachment_file", { filePath: "/b" });
      await vi.waitFor(() => expect(socket.sent).toHaveLength(2));
      // Answered out of order, a log batch between: each reaches its own call.
      socket.fire("message", { data: frame('{"id":2,"ok":null,"bytes":[]}', all.subarray(0, 3)) });
      socket.fire("message", { data: '{"log":[{"level":"debug","message":"[get_test_runs] Returning 1 runs from /p"}]}' });
      socket.fire("message", { data: frame('{"id":1,"ok":null,"bytes":[]}', all) });
      await expect(first).resolves.toEqual(all);
      await expect(second).resolves.toEqual(Uint8Array.of(0, 1, 2));
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("sends a call on the open socket in the caller's turn, and one made before the socket opened once it has", async () => {
    const { bridge, socket } = openBridge();
    try {
      const early = bridge.invoke("plugin:app|version");
      await Promise.resolve();
      expect(socket.sent).toHaveLength(0);
      socket.fire("open");
      await expect(early).resolves.toBe("1.4.3");
      const later = bridge.invoke("plugin:app|version");
      expect(socket.sent).toHaveLength(2);
      await expect(later).resolves.toBe("1.4.3");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  // The zoom's calls run one after another: one that never settles would
  // hold every later one.
  it("rejects the calls waiting when the bridge's socket closes, naming each", async () => {
    const { bridge, socket } = openBridge();
    try {
      socket.fire("open");
      const zoom = bridge.invoke("plugin:webview|set_webview_zoom", { value: 1.2 });
      const read = bridge.invoke("read_attachment_file", { filePath: "/a" });
      await vi.waitFor(() => expect(socket.sent).toHaveLength(2));
      socket.fire("close", { code: 1006 });
      await expect(zoom).rejects.toThrow("The bridge connection closed before plugin:webview|set_webview_zoom was answered");
      await expect(read).rejects.toThrow("The bridge connection closed before read_attachment_file was answered");
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("rejects a call made after the bridge's socket closed at once, sending nothing", async () => {
    const { bridge, socket } = openBridge();
    try {
      socket.fire("open");
      await expect(bridge.invoke("plugin:app|version")).resolves.toBe("1.4.3");
      socket.fire("close", { code: 1001 });
      await expect(bridge.invoke("plugin:webview|set_webview_zoom", { value: 1.2 })).rejects.toThrow(
        "The bridge connection is closed: plugin:webview|set_webview_zoom was not sent",
      );
      expect(socket.sent).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("reads frames and base64 exactly, the empty ones included, and refuses a truncated frame", () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
    expect(readFrame(frame('{"id":7}', all))).toEqual({ header: '{"id":7}', bytes: all });
    expect(readFrame(frame('{"id":7}', new Uint8Array()))).toEqual({ header: '{"id":7}', bytes: new Uint8Array() });
    expect(() => readFrame(frame('{"id":7}', all).slice(0, 9))).toThrow("truncated");
    expect(() => readFrame(new ArrayBuffer(2))).toThrow("truncated");
    expect(decodeBase64(btoa(String.fromCharCode(...all)))).toEqual(all);
    expect(decodeBase64("")).toEqual(new Uint8Array());
  });

  it("addresses local images by the window's asset scheme or the bridge's path", () => {
    const postMessage = async () => "";
    expect(convertFileSrc("/home/u/p/a b.png", { webkit: { messageHandlers: { zr: { postMessage } } } })).toBe(
      "asset://localhost/%2Fhome%2Fu%2Fp%2Fa%20b.png",
    );
    const opened = { location: { host: "127.0.0.1:5", search: "?token=ab12" }, sessionStorage: memoryStorage() };
    expect(convertFileSrc("/home/u/p/a b.png", opened)).toBe("/asset/%2Fhome%2Fu%2Fp%2Fa%20b.png?token=ab12");
  });

  it("carries the bridge's token in its socket address, kept for later loads of the tab", () => {
    const sessionStorage = memoryStorage();
    vi.stubGlobal("WebSocket", FakeSocket);
    try {
      const before = FakeSocket.made.length;
      connectShell({ location: { host: "127.0.0.1:5", search: "?procedure=x&token=ab12" }, sessionStorage });
      // A later page of the same tab, opened without the token.
      const later = { location: { host: "127.0.0.1:5", search: "" }, sessionStorage };
      connectShell(later);
      expect(FakeSocket.made.slice(before).map((s) => s.url)).toEqual(["ws://127.0.0.1:5/ws?token=ab12", "ws://127.0.0.1:5/ws?token=ab12"]);
      expect(bridgeToken(later)).toBe("ab12");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

// A binary message of the bridge: the header's length (4 bytes,
// little-endian), the header, the bytes.
function frame(header: string, bytes: Uint8Array): ArrayBuffer {
  const head = new TextEncoder().encode(header);
  const out = new Uint8Array(4 + head.length + bytes.length);
  new DataView(out.buffer).setUint32(0, head.length, true);
  out.set(head, 4);
  out.set(bytes, 4 + head.length);
  return out.buffer;
}

// A socket in memory: records what is sent, answers plugin:app|version
// once opened, and fires the events a test gives it.
class FakeSocket {
  static made: FakeSocket[] = [];
  binaryType = "blob";
  sent: string[] = [];
  readonly listeners = new Map<string, ((e: unknown) => void)[]>();
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  addEventListener(type: string, listener: (e: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  send(text: string) {
    this.sent.push(text);
    const { id, cmd } = JSON.parse(text) as { id: number; cmd: string };
    if (cmd === "plugin:app|version") queueMicrotask(() => this.fire("message", { data: JSON.stringify({ id, ok: "1.4.3" }) }));
  }
  fire(type: string, event: unknown = {}) {
    for (const listener of this.listeners.get(type) ?? []) listener(event);
  }
}

// The bridge's transport on a socket in memory (WebSocket stubbed until
// vi.unstubAllGlobals).
function openBridge() {
  vi.stubGlobal("WebSocket", FakeSocket);
  const bridge = connectShell({ location: { host: "127.0.0.1:5", search: "?token=ab12" }, sessionStorage: memoryStorage() });
  return { bridge, socket: FakeSocket.made[FakeSocket.made.length - 1]! };
}

function memoryStorage(): Pick<Storage, "getItem" | "setItem"> {
  const kept = new Map<string, string>();
  return { getItem: (key) => kept.get(key) ?? null, setItem: (key, value) => void kept.set(key, value) };
}
