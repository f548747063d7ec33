// Every entry of the command palette (and of the keyboard, through the
// entries' chords): the current procedure's, the run's, the selected phase's
// or plug's, the library's, the window's and the theme.

import { HOTKEYS, commandTitle, type CommandEntry } from "../../lib/hotkeys";
import { countValidationIssues, selectCurrentProcedureState, useProcedureStore } from "../procedure/procedureStore";
import { useEditorStore } from "../procedure/editorStore";
import { studioAddress, useProcedureLibraryStore, type PageRouter } from "../procedure/libraryStore";
import { useRuntimeStore } from "../runtimeStore";
import { useSheetStore } from "../sheetStore";
import { useWindowStore } from "../windowStore";
import { useUpdateStore } from "../updateStore";
import { writesProcedure } from "./liveRun";
import { closeProcedure, configurePhase, configurePlug, getSelectedPhase, openProcedureFile, openProcedureFileDialog, setProcedureFile } from "./procedure";
import { killRun, runCurrentProcedure, stopRun } from "./run";
import { saveProcedure } from "./save";

export type Theme = "light" | "dark" | "system";

// What the page lends the entries: the theme setting and the router.
export type PaletteContext = {
  theme?: Theme;
  setTheme?: (theme: Theme) => void;
  router?: PageRouter;
};

// The run entries: stop and kill while a run is live, else run. Edit mode
// is not offered over a live run (as the control bar offers it only once
// the run has ended): leaving it would drop the run's events, its clean-up
// event with them, and the window would stay "Running". The caller lists
// them only while a procedure is open.
function runCommands(): CommandEntry[] {
  const runtime = useRuntimeStore.getState();
  if (runtime.isRunningOrCleaningUp() && runtime.getMode() !== "edit") {
    return [
      { id: "stop-test", title: commandTitle("stopTest"), description: "Stop the running test", hotkey: HOTKEYS.STOP, group: "execution", action: () => void stopRun() },
      { id: "kill-test", title: commandTitle("killTest"), description: "Force kill the running test", hotkey: HOTKEYS.KILL, group: "execution", action: () => void killRun() },
    ];
  }
  return [
    {
      id: "run-test",
      title: commandTitle("runTest"),
      description: "Start test execution",
      hotkey: HOTKEYS.RUN,
      group: "execution",
      action: () => void runCurrentProcedure(),
    },
  ];
}

function ownCommands(context: PaletteContext): CommandEntry[] {
  const file = useProcedureStore.getState().procedure_file;
  const out: CommandEntry[] = [];
  if (file) {
    const issues = countValidationIssues(selectCurrentProcedureState(useProcedureStore.getState())?.validation);
    out.push(
      writesProcedure({
        id: "save-procedure",
        title: commandTitle("saveProcedure"),
        description: "Save procedure configuration",
        hotkey: HOTKEYS.SAVE_PROCEDURE,
        group: "currentProcedure",
        action: () => {
          void saveProcedure(file);
          useSheetStore.getState().setPhaseConfigOpen(false);
        },
      }),
      {
        id: "edit-procedure",
        title: commandTitle("editProcedure"),
        description: "Open procedure in editor",
        hotkey: HOTKEYS.EDIT_PROCEDURE,
        group: "currentProcedure",
        action: () => useSheetStore.getState().setProcedureOpen(true),
      },
      {
        id: "validation-status",
        title: commandTitle("validationStatus"),
        description: `View validation issues (${issues} issues)`,
        hotkey: HOTKEYS.VALIDATION_STATUS,
        group: "currentProcedure",
        action: () => useSheetStore.getState().setProcedureOpen(true),
      },
      writesProcedure({
        id: "configure-execution",
        title: commandTitle("configureExecution"),
        description: "Configure execution settings",
        group: "execution",
        action: () => useSheetStore.getState().setExecutionConfigOpen(true),
      }),
      ...runCommands(),
      {
        id: "browse-reports",
        title: commandTitle("browseReports"),
        description: "View test reports",
        hotkey: HOTKEYS.REPORTS_PANEL,
        group: "reports",
        action: () => useSheetStore.getState().setReportsOpen(true),
      },
    );
  }
  out.push({
    id: "go-to-home",
    title: commandTitle("goToHome"),
    description: "Navigate to home screen",
    group: "navigation",
    action: () => void context.router?.navigate("/"),
  });
  if (file) {
    out.push({
      id: "go-to-studio",
      title: commandTitle("goToStudio"),
      description: "Navigate to studio",
      hotkey: HOTKEYS.STUDIO,
      group: "navigation",
      action: () => void context.router?.navigate(studioAddress(file)),
    });
  }
  out.push({
    id: "check-for-updates",
    title: commandTitle("checkForUpdates"),
    description: "Check for ZintRover Studio updates",
    group: "updates",
    action: () => void useUpdateStore.getState().checkForUpdates(),
  });
  return out;
}

function editorCommands(): CommandEntry[] {
  const execution = useRuntimeStore.getState().execution;
  const selection = execution.selection;
  const out: CommandEntry[] = [];
  if (selection?.type === "phase") {
    const phase = getSelectedPhase();
    const expanded = execution.expandedPhaseId === selection.id;
    out.push(
      {
        id: "toggle-expand-phase",
        title: commandTitle(expanded ? "collapsePhase" : "expandPhase"),
        description: expanded ? "Collapse phase details" : "Expand phase details",
        group: "phase",
        action: () => useRuntimeStore.getState().togglePhaseExpansion(selection.id),
      },
      writesProcedure({ id: "configure-phase", title: commandTitle("configurePhase"), description: "Edit phase configuration", group: "phase", hotkey: "$mod+I", action: () => configurePhase(selection.id) }),
      writesProcedure({
        id: "toggle-phase-enable",
        title: commandTitle(phase?.enabled === false ? "enablePhase" : "disablePhase"),
        description: phase?.enabled === false ? "Enable this phase" : "Disable this phase",
        group: "phase",
        action: () => useEditorStore.getState().togglePhase(selection.id, phase?.enabled === false),
      }),
      {
        id: "edit-phase-python",
        title: commandTitle("editPhasePython"),
        description: "Open phase Python file in editor",
        group: "phase",
        action: () => useSheetStore.getState().openPythonEditorForPhase(selection.id),
      },
      writesProcedure({ id: "delete-phase", title: commandTitle("deletePhase"), description: "Remove this phase", group: "phase", action: () => useEditorStore.getState().deletePhase(selection.id) }),
    );
  }
  if (selection?.type === "plug") {
    const expanded = execution.expandedPlugKey === selection.id;
    out.push(
      {
        id: "toggle-expand-plug",
        title: commandTitle(expanded ? "collapsePlug" : "expandPlug"),
        description: expanded ? "Collapse plug details" : "Expand plug details",
        group: "plug",
        action: () => useRuntimeStore.getState().togglePlugExpansion(selection.id),
      },
      writesProcedure({
        id: "configure-plug",
        title: commandTitle("configurePlug"),
        description: "Edit plug configuration",
        group: "plug",
        hotkey: "$mod+I",
        action: () => configurePlug(selection.id),
      }),
    );
  }
  return out;
}

function libraryCommands(router?: PageRouter): CommandEntry[] {
  const out: CommandEntry[] = [
    {
      id: "open-procedure-directory",
      title: commandTitle("openProcedure"),
      description: "Open a procedure file",
      hotkey: HOTKEYS.OPEN_PROCEDURE,
      group: "procedures",
      action: () => void openProcedureFileDialog(),
    },
  ];
  if (useProcedureStore.getState().procedure_file) {
    out.push({
      id: "close-current-procedure",
      title: commandTitle("closeProcedure"),
      description: "Close the current procedure",
      hotkey: HOTKEYS.CLOSE_PROCEDURE,
      group: "procedures",
      action: () => void closeProcedure(router),
    });
  }
  useProcedureLibraryStore
    .getState()
    .recentProcedures.slice(0, 5)
    .forEach((r, index) =>
      out.push({
        id: `open-procedure-${index}`,
        title: commandTitle("openRecent", { name: r.name }),
        description: r.procedure_file,
        group: "procedures",
        action: () => void openProcedureFile(r.procedure_file, setProcedureFile, router),
      }),
    );
  return out;
}

function themeCommand(context: PaletteContext): CommandEntry {
  const dark = context.theme === "dark";
  return {
    id: "toggle-theme",
    title: commandTitle("toggleTheme"),
    description: dark ? "Switch to light theme" : "Switch to dark theme",
    hotkey: "$mod+J",
    group: "window",
    action: () => context.setTheme?.(dark ? "light" : "dark"),
  };
}

export function getAllCommands(context: PaletteContext = {}): CommandEntry[] {
  return [...ownCommands(context), ...editorCommands(), ...libraryCommands(context.router), ...useWindowStore.getState().getCommands(), themeCommand(context)];
}
