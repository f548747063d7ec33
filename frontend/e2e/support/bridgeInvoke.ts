// Commands sent over sockets of the page's own bridge (a stand-in for what
// the shell delivers, or a test-only bridge command). Each call opens a
// socket of its own in the page and takes the reply that carries its id:
// the back end sends its log and event batches to every connection too. A
// reply with a file's bytes comes as one binary message, read here by the
// transport's own reader.

import type { Page } from "@playwright/test";
import { createShellTransport, readFrame, type ChannelReply } from "../../src/shell/transport";

type Request = { cmd: string; args?: Record<string, unknown> };

// The reply to one request: its text, or the binary message's header and
// bytes.
async function request(page: Page, message: Request): Promise<ChannelReply> {
  const reply = await page.evaluate(
    (message) =>
      new Promise<{ text: string } | { frame: Uint8Array }>((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/ws?token=${sessionStorage.getItem("zr-bridge-token")}`);
        socket.binaryType = "arraybuffer";
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, ...message }));
        socket.onmessage = (e) => {
          // Batches are text without an id; a binary message is a reply,
          // and its id is checked where it is read.
          if (e.data instanceof ArrayBuffer) resolve({ frame: new Uint8Array(e.data) });
          else if ((JSON.parse(String(e.data)) as { id?: unknown }).id === 1) resolve({ text: String(e.data) });
          else return;
          socket.close();
        };
        socket.onerror = () => reject(new Error(`bridge socket failed (${message.cmd})`));
        socket.onclose = (e) => reject(new Error(`bridge socket closed with ${e.code} before ${message.cmd} was answered`));
      }),
    message,
  );
  if ("text" in reply) return reply.text;
  const frame = readFrame(reply.frame.slice().buffer);
  const id = (JSON.parse(frame.header) as { id?: unknown }).id;
  if (id !== 1) throw new Error(`The bridge answered ${message.cmd} with the binary reply to request ${String(id)}`);
  return frame;
}

// One reply as the bridge sent it: its header (the whole text reply) and
// the bytes of a binary one.
export async function bridgeReply(page: Page, cmd: string, args: Record<string, unknown>): Promise<{ header: unknown; bytes?: Uint8Array }> {
  const reply = await request(page, { cmd, args });
  return typeof reply === "string" ? { header: JSON.parse(reply) } : { header: JSON.parse(reply.header), bytes: reply.bytes };
}

// Resolves with the reply's value (a file's bytes in their place, as the
// page's transport puts them), rejects with its error.
export async function bridgeInvoke(page: Page, cmd: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await createShellTransport({ request: (message) => request(page, message) }).invoke(cmd, args);
  } catch (error) {
    throw error instanceof Error ? error : new Error(typeof error === "string" ? error : JSON.stringify(error));
  }
}
