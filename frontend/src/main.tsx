import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router";
import "./styles/globals.css";
import { router } from "./app/router";
import { installTransport } from "./transport";
import { setInShell } from "./lib/shell";
import { loadDeploymentSettings } from "./lib/config";
import { useI18nStore } from "./i18n/i18nStore";
import { scheduleUpdateChecks } from "./stores/updateStore";

const inShell = installTransport();
setInShell(inShell);
void useI18nStore.getState().loadI18n();
// The application's own updates, checked only where the updater exists.
if (inShell) scheduleUpdateChecks();

void loadDeploymentSettings().finally(() => {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <RouterProvider router={router} />
    </StrictMode>,
  );
});
