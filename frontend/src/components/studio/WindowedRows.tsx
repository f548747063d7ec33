import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { UiPhase } from "../../stores/procedure/phases";
import { PhaseRow } from "./PhaseRow";

// A long group draws only the rows near the view of the page's scrolling
// column; boxes of the rows' height stand for the others. The rows are
// drawn once the list is measured (before the first paint), at first the
// rows in view only; the margin above and below follows the paint.
export const WINDOW_FROM = 100;
const STRIDE_PX = 62; // a row and the gap below it
const MARGIN_ROWS = 15;

// Runs `work` once the frame being prepared has been painted.
function afterPaint(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(work, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

export function WindowedRows({ phases }: { phases: UiPhase[] }) {
  const box = useRef<HTMLDivElement>(null);
  // null until measured.
  const [range, setRange] = useState<[number, number] | null>(null);
  const [margin, setMargin] = useState(0);
  const count = phases.length;

  useEffect(() => afterPaint(() => setMargin(MARGIN_ROWS)), []);

  useLayoutEffect(() => {
    const list = box.current;
    const main = list?.closest("main");
    if (!list || !main) {
      setRange((r) => r ?? [0, Math.min(count, 2 * MARGIN_ROWS)]);
      return;
    }
    const update = () => {
      const top = list.getBoundingClientRect().top - main.getBoundingClientRect().top;
      const first = Math.floor(-top / STRIDE_PX);
      const last = Math.ceil((main.clientHeight - top) / STRIDE_PX);
      const start = Math.max(0, Math.min(count, first - margin));
      const end = Math.max(start, Math.min(count, last + margin));
      setRange((r) => (r && r[0] === start && r[1] === end ? r : [start, end]));
    };
    update();
    main.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      main.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [count, margin]);

  const [start, end] = range ?? [0, 0];
  return (
    <div ref={box} className="flex flex-col gap-2" style={{ paddingTop: start * STRIDE_PX, paddingBottom: (count - end) * STRIDE_PX }}>
      {phases.slice(start, end).map((phase) => (
        <PhaseRow key={phase.key} phase={phase} />
      ))}
    </div>
  );
}
