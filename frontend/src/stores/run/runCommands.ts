// The palette's run entries: stop, kill, back to edit mode, and run.

import { HOTKEYS, type CommandEntry } from "../../lib/hotkeys";
import { useProcedureStore } from "../procedure/procedureStore";
import { useRuntimeStore } from "../runtimeStore";

export function leaveRunMode(): void {
  const runtime = useRuntimeStore.getState();
  runtime.setExecutionMode("edit");
  runtime.cleanupExecutionListeners();
}

export function runCommands(): CommandEntry[] {
  if (!useProcedureStore.getState().procedure_file) return [];
  const runtime = useRuntimeStore.getState();
  if (runtime.isRunningOrCleaningUp() && runtime.getMode() !== "edit") {
    return [
      { id: "stop-test", title: "Stop Test", description: "Stop the running test", hotkey: HOTKEYS.STOP, group: "Execution", action: () => void runtime.stopRun() },
      { id: "kill-test", title: "Kill Test", description: "Force kill the running test", hotkey: HOTKEYS.KILL, group: "Execution", action: () => void runtime.killRun() },
      { id: "edit-mode", title: "Edit Mode", description: "Switch to edit mode", group: "Execution", action: leaveRunMode },
    ];
  }
  return [
    {
      id: "run-test",
      title: "Run Test",
      description: "Start test execution",
      hotkey: HOTKEYS.RUN,
      group: "Execution",
      action: () => void import("./lifecycle").then((m) => m.runCurrentProcedure()),
    },
  ];
}
