import { lazy, Suspense } from "react";
import { loadedStudioPage, loadStudio } from "./studioCode";

// The studio's code (its sections, sheets, run view and results) is fetched
// when the route is first shown, so the home screen's first load carries
// none of it; the execution bar's comes with it.
const LazyStudioPage = lazy(() => loadStudio().then((page) => ({ default: page })));

export function StudioRoute() {
  const StudioPage = loadedStudioPage();
  if (StudioPage) return <StudioPage />;
  return (
    <Suspense fallback={null}>
      <LazyStudioPage />
    </Suspense>
  );
}
