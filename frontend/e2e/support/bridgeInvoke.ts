// One command sent over a socket of the page's own bridge (a stand-in for
// what the shell delivers, or a test-only bridge command); resolves with the
// reply's value, rejects with its error.

import type { Page } from "@playwright/test";

export function bridgeInvoke(page: Page, cmd: string, args: Record<string, unknown>): Promise<unknown> {
  return page.evaluate(
    ({ cmd, args }) =>
      new Promise<unknown>((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/ws?token=${sessionStorage.getItem("zr-bridge-token")}`);
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd, args }));
        socket.onmessage = (e) => {
          const reply = JSON.parse(String(e.data));
          if (reply.id !== 1) return;
          socket.close();
          if ("err" in reply) reject(new Error(String(reply.err)));
          else resolve(reply.ok);
        };
        socket.onerror = () => reject(new Error("bridge socket failed"));
      }),
    { cmd, args },
  );
}
