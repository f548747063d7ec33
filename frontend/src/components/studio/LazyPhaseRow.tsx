import { memo, useEffect, useRef, useState } from "react";
import type { UiPhase } from "../../stores/procedure/phases";
import { PhaseRow } from "./PhaseRow";

// Long phase lists draw a row once it comes near the view (and keep it):
// until then a plain box of a row's height stands in its place.
const ROW_HEIGHT_PX = 54;
const waiting = new Map<Element, () => void>();
let observer: IntersectionObserver | null = null;

function observe(el: Element, show: () => void): () => void {
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        waiting.get(entry.target)?.();
        waiting.delete(entry.target);
        observer!.unobserve(entry.target);
      }
    },
    // The page's scrolling column: rows it clips count as near only within
    // the margin.
    { root: el.closest("main"), rootMargin: "800px 0px" },
  );
  waiting.set(el, show);
  observer.observe(el);
  return () => {
    waiting.delete(el);
    observer?.unobserve(el);
  };
}

export const LAZY_FROM = 100;

export const LazyPhaseRow = memo(function LazyPhaseRow({ phase }: { phase: UiPhase }) {
  const [shown, setShown] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => (shown || !box.current ? undefined : observe(box.current, () => setShown(true))), [shown]);
  if (shown) return <PhaseRow phase={phase} />;
  return <div ref={box} data-phase-key={phase.key} className="rounded-lg border" style={{ height: ROW_HEIGHT_PX }} />;
});
