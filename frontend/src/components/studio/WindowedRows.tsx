import { useLayoutEffect, useRef, useState } from "react";
import type { UiPhase } from "../../stores/procedure/phases";
import { PhaseRow } from "./PhaseRow";

// A long group draws only the rows near the view of the page's scrolling
// column; boxes of the rows' height stand for the others.
export const WINDOW_FROM = 100;
const STRIDE_PX = 62; // a row and the gap below it
const MARGIN_ROWS = 15;

export function WindowedRows({ phases }: { phases: UiPhase[] }) {
  const box = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState<[number, number]>([0, Math.min(phases.length, 2 * MARGIN_ROWS)]);
  const count = phases.length;

  useLayoutEffect(() => {
    const list = box.current;
    const main = list?.closest("main");
    if (!list || !main) return;
    const update = () => {
      const top = list.getBoundingClientRect().top - main.getBoundingClientRect().top;
      const first = Math.floor(-top / STRIDE_PX);
      const last = Math.ceil((main.clientHeight - top) / STRIDE_PX);
      const start = Math.max(0, Math.min(count, first - MARGIN_ROWS));
      const end = Math.max(start, Math.min(count, last + MARGIN_ROWS));
      setRange((r) => (r[0] === start && r[1] === end ? r : [start, end]));
    };
    update();
    main.addEventListener("scroll", update, { passive: true });
    window.addEventListener("resize", update);
    return () => {
      main.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [count]);

  const [start, end] = range;
  return (
    <div ref={box} className="flex flex-col gap-2" style={{ paddingTop: start * STRIDE_PX, paddingBottom: (count - end) * STRIDE_PX }}>
      {phases.slice(start, end).map((phase) => (
        <PhaseRow key={phase.key} phase={phase} />
      ))}
    </div>
  );
}
