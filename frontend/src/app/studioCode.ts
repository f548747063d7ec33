// The studio's code and the execution bar's, two chunks fetched together:
// when the studio route is first shown, or as soon as the application's code
// runs on a page that starts on the studio's address (start.tsx). Once both
// are there, the studio's page is at hand without a wait.

import type { ComponentType } from "react";

export const loadExecutionBar = () => import("../components/execution/ExecutionBar");

let studioPage: ComponentType | null = null;
let loading: Promise<ComponentType> | null = null;

export function loadStudio(): Promise<ComponentType> {
  loading ??= Promise.all([import("../components/studio/StudioPage"), loadExecutionBar()]).then(([m]) => (studioPage = m.StudioPage));
  // A failed fetch is tried again by the next use.
  loading.catch(() => (loading = null));
  return loading;
}

// The studio's page once its code is there, else null.
export function loadedStudioPage(): ComponentType | null {
  return studioPage;
}
