// The palette's run entries: stop and kill while a run is live, else run.
// Edit mode is not offered over a live run (as the control bar offers it
// only once the run has ended): leaving it would drop the run's events, its
// clean-up event with them, and the window would stay "Running".

import { HOTKEYS, type CommandEntry } from "../../lib/hotkeys";
import { useRuntimeStore } from "../runtimeStore";

export function leaveRunMode(): void {
  const runtime = useRuntimeStore.getState();
  runtime.setExecutionMode("edit");
  runtime.cleanupExecutionListeners();
}

// The caller lists them only while a procedure is open.
export function runCommands(): CommandEntry[] {
  const runtime = useRuntimeStore.getState();
  if (runtime.isRunningOrCleaningUp() && runtime.getMode() !== "edit") {
    return [
      { id: "stop-test", title: "Stop Test", description: "Stop the running test", hotkey: HOTKEYS.STOP, group: "Execution", action: () => void runtime.stopRun() },
      { id: "kill-test", title: "Kill Test", description: "Force kill the running test", hotkey: HOTKEYS.KILL, group: "Execution", action: () => void runtime.killRun() },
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
