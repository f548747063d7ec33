// The application: everything the page draws, started by main.tsx once the
// start-up requests are out (the page fetches this chunk beside the entry).

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RouterProvider } from "react-router";
import { router } from "./router";
import { scheduleUpdateChecks } from "../stores/updateStore";
import { loadStudio } from "./studioCode";
import { installStoreLinks } from "../stores/flows/links";

export function start(inShell: boolean, deploymentSettingsLoaded: Promise<void>): void {
  installStoreLinks();
  // The application's own updates, checked only where the updater exists.
  if (inShell) scheduleUpdateChecks();
  // A page that starts on the studio's address asks for the studio's code
  // now, while the start-up requests are answered, and shows the studio in
  // its first paint, as it always did (a failed fetch is the route's to
  // report).
  const studio = location.pathname === "/studio" ? loadStudio().catch(() => undefined) : undefined;
  void Promise.all([deploymentSettingsLoaded.catch(() => undefined), studio]).finally(() => {
    createRoot(document.getElementById("root")!).render(
      <StrictMode>
        <RouterProvider router={router} />
      </StrictMode>,
    );
  });
}
