// Installs the shell transport this page runs with: the window's message
// channel inside the application, the test bridge's socket when the page is
// served by the bridge.

import { installShell } from "./shell";

export function installTransport(): boolean {
  installShell();
  return true;
}
