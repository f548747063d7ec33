// Installs the shell transport this page runs with. Outside the application
// (a plain browser) there is none, and every shell call fails.

export function installTransport(): boolean {
  return false;
}
