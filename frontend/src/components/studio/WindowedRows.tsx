import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { UiPhase } from "../../stores/procedure/phases";
import { PhaseRow } from "./PhaseRow";
import { afterPaint } from "../../lib/afterPaint";

// A long group draws only the rows near the view of the page's scrolling
// column; boxes of the rows' height stand for the others. The first
// rendering draws a screenful of rows from the top of the list, without
// measuring anything; once that is painted the list is measured and the
// margin above and below the view is added.
export const WINDOW_FROM = 100;
const STRIDE_PX = 62; // a row and the gap below it
const MARGIN_ROWS = 15;

export function WindowedRows({ phases }: { phases: UiPhase[] }) {
  const box = useRef<HTMLDivElement>(null);
  const count = phases.length;
  const [range, setRange] = useState<[number, number]>(() => [0, Math.ceil((globalThis.innerHeight ?? 0) / STRIDE_PX)]);
  // 0 until the first rendering is painted.
  const [margin, setMargin] = useState(0);

  useEffect(() => afterPaint(() => setMargin(MARGIN_ROWS)), []);

  useLayoutEffect(() => {
    if (margin === 0) return;
    const list = box.current;
    const main = list?.closest("main");
    if (!list || !main) {
      setRange((r) => (r[0] === 0 && r[1] === 2 * MARGIN_ROWS ? r : [0, 2 * MARGIN_ROWS]));
      return;
    }
    const update = () => {
      const top = list.getBoundingClientRect().top - main.getBoundingClientRect().top;
      const first = Math.floor(-top / STRIDE_PX);
      const last = Math.ceil((main.clientHeight - top) / STRIDE_PX);
      const start = Math.max(0, Math.min(count, first - margin));
      const end = Math.max(start, Math.min(count, last + margin));
      setRange((r) => (r[0] === start && r[1] === end ? r : [start, end]));
    };
    update();
    main.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      main.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [count, margin]);

  const start = Math.min(range[0], count);
  const end = Math.min(Math.max(range[1], start), count);
  return (
    <div ref={box} className="flex flex-col gap-2" style={{ paddingTop: start * STRIDE_PX, paddingBottom: (count - end) * STRIDE_PX }}>
      {phases.slice(start, end).map((phase) => (
        <PhaseRow key={phase.key} phase={phase} />
      ))}
    </div>
  );
}
