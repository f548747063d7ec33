// Installs the shell transport this page runs with: the window's message
// channel, or the test bridge's socket when the page comes from the bridge
// on 127.0.0.1. Elsewhere (a plain browser) there is none, and every shell
// call fails.

import { installShell } from "./shell";

type Window = { webkit?: { messageHandlers?: { zr?: unknown } }; location: Location };

export function installTransport(): boolean {
  const win = globalThis as unknown as Window;
  const inWindow = win.webkit?.messageHandlers?.zr !== undefined;
  const fromBridge = win.location.protocol === "http:" && win.location.hostname === "127.0.0.1";
  if (!inWindow && !fromBridge) return false;
  installShell();
  return true;
}
