// Where the frame holds the execution bar. The bar's code (its animation,
// the strip and the control bar) is fetched when a procedure is first
// open, so the home screen's first load carries none of it; once fetched,
// the bar stays mounted so that it can slide out when the procedure closes.

import { lazy } from "react";
import { useProcedureStore } from "../../stores/procedure/procedureStore";
import { useSheetStore } from "../../stores/sheetStore";
import { loadExecutionBar } from "../../app/studioCode";
import { WhenWanted } from "../WhenWanted";
const ExecutionBarFrame = lazy(() => loadExecutionBar().then((m) => ({ default: m.ExecutionBarFrame })));

export function ExecutionBarSlot() {
  const open = useProcedureStore((s) => s.procedure_file !== null);
  return (
    <WhenWanted wanted={open}>
      <ExecutionBarFrame />
    </WhenWanted>
  );
}

// Room at the end of the page, so the floating bar hides nothing.
export function ExecutionBarSpacer() {
  const height = useSheetStore((s) => s.executionBarHeight);
  return height > 0 ? <div aria-hidden style={{ height: height + 16 }} /> : null;
}
