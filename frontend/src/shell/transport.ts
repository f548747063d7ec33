// The desktop shell's transport: the window's message channel, or the
// loopback test bridge's WebSocket when the page is served by the bridge.
// Both carry the same messages (see the back end's lib/invoke.h):
//   request  {"id"?: n, "cmd": name, "args"?: {...}}
//   reply    {"id"?: n, "ok": value} | {"id"?: n, "err": error}
//   batch    {"events"?: [{event, handler, payload}], "log"?: [{level, message}]}
// A reply that carries a file's bytes comes as its header
//   {"id"?: n, "ok": value, "bytes": [path]}
// and the bytes, which take the place of the value at the path (list
// indices; [] for the whole value): on the bridge one binary message (the
// header's length in 4 bytes, little-endian, the header, the bytes), in the
// window the pair [header, bytes in base64].
// Event handlers are numbered here; the back end sends each event to the
// handler numbers that listen to its name.

import type { EventTarget, ShellEvent, ShellTransport, UnlistenFn } from "./index";

export type Batch = {
  events?: { event: string; handler: number; payload: unknown }[];
  log?: { level: string; message: string }[];
};

// A reply: its text, or the header's text and the bytes.
export type ChannelReply = string | { header: string; bytes: Uint8Array<ArrayBuffer> };

// A channel sends one request and resolves with the reply.
export type Channel = {
  request(message: { cmd: string; args?: Record<string, unknown> }): Promise<ChannelReply>;
};

type Reply = { ok?: unknown; err?: unknown; bytes?: unknown };

// The reply's value with the bytes in their place.
function withBytes(value: unknown, path: unknown, bytes: Uint8Array<ArrayBuffer>): unknown {
  if (!Array.isArray(path) || path.length === 0) return bytes;
  let list: unknown = value;
  for (const i of path.slice(0, -1)) list = Array.isArray(list) ? list[Number(i)] : undefined;
  if (Array.isArray(list)) list[Number(path[path.length - 1])] = bytes;
  return value;
}

export type ShellConnection = ShellTransport & {
  // Hands one batch from the back end to the listeners and the console.
  deliver(batch: Batch): void;
};

type ConsoleLevel = "error" | "warn" | "info" | "debug";
const consoleLevel = (level: string): ConsoleLevel => (["error", "warn", "info", "debug"] as const).find((l) => l === level) ?? "debug";

// Runs work when the page has time for it; the work prints while its
// deadline leaves time.
export type Later = (work: (deadline: { timeRemaining(): number }) => void) => void;
const IDLE_WAIT_MS = 1000;
const TIMER_SLICE_MS = 8;
const whenIdle: Later =
  typeof requestIdleCallback === "function"
    ? (work) => void requestIdleCallback(work, { timeout: IDLE_WAIT_MS })
    : (work) =>
        void setTimeout(() => {
          const end = performance.now() + TIMER_SLICE_MS;
          work({ timeRemaining: () => end - performance.now() });
        }, 0);

// The back end's log records for the page's console. A run sends about ten
// a job, and each console call costs the page far more than its text: the
// records are printed in the page's idle time, in order, consecutive records
// of one level as one entry of several lines (at most ENTRY_LINES).
const ENTRY_LINES = 200;
function consolePrinter(log: Pick<Console, ConsoleLevel>, later: Later) {
  let queued: { level: ConsoleLevel; message: string }[] = [];
  let scheduled = false;
  const print = (deadline: { timeRemaining(): number }) => {
    scheduled = false;
    let at = 0;
    // At least one entry each time, so that a page never idle still prints.
    do {
      const level = queued[at]!.level;
      const lines: string[] = [];
      while (at < queued.length && queued[at]!.level === level && lines.length < ENTRY_LINES) lines.push(queued[at++]!.message);
      log[level](lines.join("\n"));
    } while (at < queued.length && deadline.timeRemaining() > 1);
    queued = queued.slice(at);
    schedule();
  };
  const schedule = () => {
    if (scheduled || queued.length === 0) return;
    scheduled = true;
    later(print);
  };
  return {
    add(record: { level: string; message: string }) {
      queued.push({ level: consoleLevel(record.level), message: record.message });
      schedule();
    },
  };
}

export function createShellTransport(channel: Channel, log: Pick<Console, ConsoleLevel> = console, later: Later = whenIdle): ShellConnection {
  const handlers = new Map<number, (event: ShellEvent<unknown>) => void>();
  const printer = consolePrinter(log, later);
  let nextHandler = 1;

  async function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    const answer = await channel.request(args === undefined ? { cmd: command } : { cmd: command, args });
    const reply = JSON.parse(typeof answer === "string" ? answer : answer.header) as Reply;
    if ("err" in reply) throw reply.err;
    return typeof answer === "string" ? reply.ok : withBytes(reply.ok, reply.bytes, answer.bytes);
  }

  async function listen(
    event: string,
    handler: (event: ShellEvent<unknown>) => void,
    target?: EventTarget,
  ): Promise<UnlistenFn> {
    const id = nextHandler++;
    handlers.set(id, handler);
    const args: Record<string, unknown> = { event, handler: id };
    if (target !== undefined) args.target = target.label;
    let eventId: unknown;
    try {
      eventId = await invoke("plugin:event|listen", args);
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return () => {
      if (!handlers.delete(id)) return;
      void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  }

  return {
    invoke,
    listen,
    async once(event, handler, target) {
      let unlisten: UnlistenFn = () => {};
      let done = false;
      unlisten = await listen(
        event,
        (e) => {
          if (done) return;
          done = true;
          unlisten();
          handler(e);
        },
        target,
      );
      if (done) unlisten();
      return unlisten;
    },
    async emit(event, payload, target) {
      if (target === undefined) await invoke("plugin:event|emit", { event, payload });
      else await invoke("plugin:event|emit_to", { target: target.label, event, payload });
    },
    deliver(batch) {
      for (const e of batch.events ?? []) handlers.get(e.handler)?.({ event: e.event, payload: e.payload });
      for (const record of batch.log ?? []) printer.add(record);
    },
  };
}

type MessageHandler = { postMessage(text: string): Promise<unknown> };

type Base64Decoder = { fromBase64?(text: string): Uint8Array<ArrayBuffer> };

// Base64 to bytes: natively where the engine can, else through atob.
export function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as Base64Decoder).fromBase64;
  if (native) return native.call(Uint8Array, text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// A binary message of the bridge: its header's text and its bytes (a view
// of the message, not a copy).
export function readFrame(frame: ArrayBuffer): { header: string; bytes: Uint8Array<ArrayBuffer> } {
  const length = frame.byteLength >= 4 ? new DataView(frame).getUint32(0, true) : 0;
  if (frame.byteLength < 4 || 4 + length > frame.byteLength) throw new Error("The bridge sent a truncated binary message");
  return { header: new TextDecoder().decode(new Uint8Array(frame, 4, length)), bytes: new Uint8Array(frame, 4 + length) };
}

type ShellWindow = {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  __zrShell?: { deliver(batch: Batch): void };
  location?: Pick<Location, "host" | "search">;
  sessionStorage?: Pick<Storage, "getItem" | "setItem">;
};

const TOKEN_KEY = "zr-bridge-token";

// The test bridge's token: from the address the page was opened at, then
// from the tab's session storage (kept per origin, port included, so later
// page loads in the tab still have it). It goes only into addresses of the
// bridge, never into a cookie, which every port of the host would receive.
export function bridgeToken(win: ShellWindow = globalThis as ShellWindow): string {
  const storage = win.sessionStorage;
  const given = new URLSearchParams(win.location?.search ?? "").get("token");
  try {
    if (given) storage?.setItem(TOKEN_KEY, given);
    return given ?? storage?.getItem(TOKEN_KEY) ?? "";
  } catch {
    return given ?? "";
  }
}

// The window's channel: one message, one reply (a text, or a header and
// the bytes in base64).
export function windowChannel(handler: MessageHandler): Channel {
  return {
    async request(message) {
      const reply = await handler.postMessage(JSON.stringify(message));
      if (Array.isArray(reply)) return { header: String(reply[0]), bytes: decodeBase64(String(reply[1])) };
      return String(reply);
    },
  };
}

// The bridge's channel: requests numbered, batches handed to `onBatch`.
// Once the socket closes, the calls still waiting are rejected and later
// calls fail at once (a closed socket sends nothing, so they would wait
// for ever).
export function socketChannel(url: string, onBatch: (batch: Batch) => void): Channel {
  const socket = new WebSocket(url);
  socket.binaryType = "arraybuffer";
  const waiting = new Map<number, { cmd: string; resolve(reply: ChannelReply): void; reject(error: Error): void }>();
  let closed = false;
  let open = false;
  const opened = new Promise<void>((resolve, reject) => {
    socket.addEventListener("open", () => resolve());
    socket.addEventListener("error", () => reject(new Error("The bridge connection failed")));
  });
  opened.then(
    () => (open = true),
    () => undefined,
  );
  socket.addEventListener("close", () => {
    closed = true;
    for (const call of waiting.values()) call.reject(new Error(`The bridge connection closed before ${call.cmd} was answered`));
    waiting.clear();
  });
  let nextId = 1;
  socket.addEventListener("message", (e: MessageEvent) => {
    const frame = e.data instanceof ArrayBuffer ? readFrame(e.data) : null;
    const text = frame ? frame.header : String(e.data);
    const message = JSON.parse(text) as { id?: number | null; events?: unknown; log?: unknown };
    if (typeof message.id === "number") {
      const call = waiting.get(message.id);
      waiting.delete(message.id);
      call?.resolve(frame ?? text);
    } else if ("events" in message || "log" in message) {
      onBatch(message as Batch);
    }
  });
  return {
    // Sent at once on an open socket, in the caller's turn.
    request(message) {
      const send = () => {
        if (closed) throw new Error(`The bridge connection is closed: ${message.cmd} was not sent`);
        const id = nextId++;
        return new Promise<ChannelReply>((resolve, reject) => {
          waiting.set(id, { cmd: message.cmd, resolve, reject });
          socket.send(JSON.stringify({ id, ...message }));
        });
      };
      if (!open) return opened.then(send);
      try {
        return send();
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}

// The address under which the page shows a local image file (the asset
// protocol serves image files only): the window's asset scheme, or the
// bridge's /asset/ path with its token.
export function convertFileSrc(filePath: string, win: ShellWindow = globalThis as ShellWindow): string {
  const encoded = encodeURIComponent(filePath);
  if (win.webkit?.messageHandlers?.zr !== undefined) return `asset://localhost/${encoded}`;
  return `/asset/${encoded}?token=${encodeURIComponent(bridgeToken(win))}`;
}

// installs the transport that fits where the page runs and returns it.
export function connectShell(win: ShellWindow = globalThis as ShellWindow): ShellConnection {
  const handler = win.webkit?.messageHandlers?.zr;
  const token = bridgeToken(win);
  let connection: ShellConnection;
  if (handler !== undefined) {
    connection = createShellTransport(windowChannel(handler));
  } else {
    const host = (win.location ?? globalThis.location).host;
    const address = `ws://${host}/ws?token=${encodeURIComponent(token)}`;
    let deliver: (batch: Batch) => void = () => {};
    connection = createShellTransport(socketChannel(address, (batch) => deliver(batch)));
    deliver = (batch) => connection.deliver(batch);
  }
  win.__zrShell = { deliver: (batch) => connection.deliver(batch) };
  return connection;
}
