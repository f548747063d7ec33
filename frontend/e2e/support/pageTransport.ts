// The test build's transport: the same as the application's, and the error
// toast, the shell plug-in calls and the dashboard client handed to the
// tests and benchmarks (for what the frame has no button for yet).

import { installShell, invoke } from "../../src/shell";
import { errorToast } from "../../src/lib/errorToast";
import * as shell from "../../src/lib/shell";
import { createDashboardClient } from "../../src/lib/dashboard/client";
import { getApiKey, resetCredentialsKeyForTests, saveCredentials } from "../../src/lib/dashboard/credentials";

declare global {
  interface Window {
    __zrErrorToast: typeof errorToast;
    __zrShellPlugins: typeof shell & { invoke: typeof invoke };
    __zrDashboardClient: typeof createDashboardClient;
    __zrCredentials: { getApiKey: typeof getApiKey; saveCredentials: typeof saveCredentials; forgetKey: typeof resetCredentialsKeyForTests };
  }
}

export function installTransport(): boolean {
  installShell();
  window.__zrErrorToast = errorToast;
  window.__zrShellPlugins = { ...shell, invoke };
  window.__zrDashboardClient = createDashboardClient;
  window.__zrCredentials = { getApiKey, saveCredentials, forgetKey: resetCredentialsKeyForTests };
  return true;
}
