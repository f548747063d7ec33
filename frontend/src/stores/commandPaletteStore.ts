// The command palette: whether it is open, and every entry the user can
// reach from it (and from the keyboard, through the entries' chords).

import { create } from "zustand";
import { HOTKEYS, commandTitle, type CommandEntry, type CommandGroup } from "../lib/hotkeys";
import { countValidationIssues, selectCurrentProcedureState, useProcedureStore } from "./procedure/procedureStore";
import { useEditorStore, writesProcedure } from "./procedure/editorStore";
import { studioAddress, useProcedureLibraryStore, type PageRouter } from "./procedure/libraryStore";
import { useSheetStore } from "./sheetStore";
import { useWindowStore } from "./windowStore";
import { useUpdateStore } from "./updateStore";
import { runCommands } from "./run/runCommands";

export type Theme = "light" | "dark" | "system";

// What the page lends the entries: the theme setting and the router.
export type PaletteContext = {
  theme?: Theme;
  setTheme?: (theme: Theme) => void;
  router?: PageRouter;
};

type PaletteState = {
  open: boolean;
  setOpen(open: boolean): void;
  toggleOpen(): void;
  getAllCommands(context?: PaletteContext): CommandEntry[];
};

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
          void useEditorStore.getState().saveProcedure(file);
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

export const useCommandPaletteStore = create<PaletteState>()((set, get) => ({
  open: false,
  setOpen: (open) => set({ open }),
  toggleOpen: () => set({ open: !get().open }),
  getAllCommands: (context = {}) => [
    ...ownCommands(context),
    ...useEditorStore.getState().getCommands(),
    ...useProcedureLibraryStore.getState().getCommands(context.router),
    ...useWindowStore.getState().getCommands(),
    themeCommand(context),
  ],
}));

// The entries by group: groups in the order of their first entry, entries
// in list order.
export function groupCommands(entries: readonly CommandEntry[]): Partial<Record<CommandGroup, CommandEntry[]>> {
  const groups: Partial<Record<CommandGroup, CommandEntry[]>> = {};
  for (const entry of entries) (groups[entry.group] ??= []).push(entry);
  return groups;
}
