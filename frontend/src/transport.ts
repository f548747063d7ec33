// Installs the shell transport this page runs with: the window's channel in
// the application, the test bridge's socket when the bridge serves the page.

import { installShell } from "./shell";

export function installTransport(): boolean {
  installShell();
  return true;
}
