// The test build's transport: the same as the application's, and the error
// toast handed to the tests (they raise toasts the frame has no button for).

import { installShell } from "../../src/shell";
import { errorToast } from "../../src/lib/errorToast";

declare global {
  interface Window {
    __zrErrorToast: typeof errorToast;
  }
}

export function installTransport(): boolean {
  installShell();
  window.__zrErrorToast = errorToast;
  return true;
}
