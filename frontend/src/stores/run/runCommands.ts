// The palette's run entries: stop and kill while a run is live, else run.
// Edit mode is not offered over a live run (as the control bar offers it
// only once the run has ended): leaving it would drop the run's events, its
// clean-up event with them, and the window would stay "Running".

import { HOTKEYS, commandTitle, type CommandEntry } from "../../lib/hotkeys";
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
      { id: "stop-test", title: commandTitle("stopTest"), description: "Stop the running test", hotkey: HOTKEYS.STOP, group: "execution", action: () => void runtime.stopRun() },
      { id: "kill-test", title: commandTitle("killTest"), description: "Force kill the running test", hotkey: HOTKEYS.KILL, group: "execution", action: () => void runtime.killRun() },
    ];
  }
  return [
    {
      id: "run-test",
      title: commandTitle("runTest"),
      description: "Start test execution",
      hotkey: HOTKEYS.RUN,
      group: "execution",
      action: () => void import("./lifecycle").then((m) => m.runCurrentProcedure()),
    },
  ];
}
