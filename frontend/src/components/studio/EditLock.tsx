// Actions that write the procedure are disabled while a run is live; the
// tooltip of a disabled one says why.

import type { ReactElement } from "react";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { editLockReason } from "../../stores/flows/liveRun";
import { IconTip } from "../header/menu";

// The reason the procedure cannot be changed now, or null; followed.
export function useEditLock(): string | null {
  useRuntimeStore((s) => s.execution.isRunning || s.execution.isCleaningUp);
  return editLockReason();
}

// A disabled button takes no pointer: the tooltip hangs on a wrapper.
export function EditLockTip({ reason, children }: { reason: string | null; children: ReactElement }) {
  if (!reason) return children;
  return (
    <IconTip label={reason}>
      <span className="inline-flex" tabIndex={0} data-testid="edit-locked">
        {children}
      </span>
    </IconTip>
  );
}
