// What a live run (started, or cleaning up) holds back: edits of the
// procedure it runs, and work on the procedure (a load, a save, an outside
// change) that waits until the run has ended.

import { t } from "../../i18n/translate";
import type { CommandEntry } from "../../lib/hotkeys";
import { useRuntimeStore } from "../runtimeStore";

// Work held back while a run is live, done when it has ended, once per kind
// and file.
const afterRun = new Map<string, () => void>();
// The ids whose work is being done at a run's end, while it is.
let dueAtRunEnd: ReadonlySet<string> = new Set();
let runEndWatch: (() => void) | null = null;
const isLive = (e: { isRunning: boolean; isCleaningUp: boolean }) => e.isRunning || e.isCleaningUp;

// Runs `work` after the live run, if one is live; says whether it waits.
export function whileLive(id: string, work: () => void): boolean {
  if (!isLive(useRuntimeStore.getState().execution)) return false;
  afterRun.set(id, work);
  runEndWatch ??= useRuntimeStore.subscribe((state, previous) => {
    if (!isLive(previous.execution) || isLive(state.execution)) return;
    const due = [...afterRun];
    afterRun.clear();
    dueAtRunEnd = new Set(due.map(([id]) => id));
    try {
      for (const [, job] of due) job();
    } finally {
      dueAtRunEnd = new Set();
    }
  });
  return true;
}

// Whether the file changed on disk during the run that has just ended (its
// change is being taken up: a held save then waits for the user's choice).
export function changedDuringEndedRun(file: string): boolean {
  return dueAtRunEnd.has(`changed:${file}`);
}

// Why the procedure cannot be changed now: a run is live and runs the file
// as it was; null when it can.
export function editLockReason(): string | null {
  return useRuntimeStore.getState().isRunningOrCleaningUp() ? t("StudioStore", "editLocked") : null;
}

// A palette entry that writes the procedure, disabled (with its reason)
// while a run is live.
export function writesProcedure(entry: CommandEntry): CommandEntry {
  const reason = editLockReason();
  return reason ? { ...entry, disabled: true, disabledReason: reason } : entry;
}
