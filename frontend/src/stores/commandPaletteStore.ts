// The command palette: whether it is open, and every entry the user can
// reach from it (and from the keyboard, through the entries' chords).

import { create } from "zustand";
import { HOTKEYS, type CommandEntry } from "../lib/hotkeys";
import { countValidationIssues, selectCurrentProcedureState, useProcedureStore } from "./procedure/procedureStore";
import { useEditorStore } from "./procedure/editorStore";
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
      {
        id: "save-procedure",
        title: "Save Procedure",
        description: "Save procedure configuration",
        hotkey: HOTKEYS.SAVE_PROCEDURE,
        group: "Current Procedure",
        action: () => {
          void useEditorStore.getState().saveProcedure(file);
          useSheetStore.getState().setPhaseConfigOpen(false);
        },
      },
      {
        id: "edit-procedure",
        title: "Edit Procedure",
        description: "Open procedure in editor",
        hotkey: HOTKEYS.EDIT_PROCEDURE,
        group: "Current Procedure",
        action: () => useSheetStore.getState().setProcedureOpen(true),
      },
      {
        id: "validation-status",
        title: "Validation Status",
        description: `View validation issues (${issues} issues)`,
        hotkey: HOTKEYS.VALIDATION_STATUS,
        group: "Current Procedure",
        action: () => useSheetStore.getState().setProcedureOpen(true),
      },
      {
        id: "configure-execution",
        title: "Configure Execution",
        description: "Configure execution settings",
        group: "Execution",
        action: () => useSheetStore.getState().setExecutionConfigOpen(true),
      },
      ...runCommands(),
      {
        id: "browse-reports",
        title: "Browse Reports",
        description: "View test reports",
        hotkey: HOTKEYS.REPORTS_PANEL,
        group: "Reports",
        action: () => useSheetStore.getState().setReportsOpen(true),
      },
    );
  }
  out.push({
    id: "go-to-home",
    title: "Go to Home",
    description: "Navigate to home screen",
    group: "Navigation",
    action: () => void context.router?.navigate("/"),
  });
  if (file) {
    out.push({
      id: "go-to-studio",
      title: "Go to Studio",
      description: "Navigate to studio",
      hotkey: HOTKEYS.STUDIO,
      group: "Navigation",
      action: () => void context.router?.navigate(studioAddress(file)),
    });
  }
  out.push({
    id: "check-for-updates",
    title: "Check for Updates",
    description: "Check for ZintRover Studio updates",
    group: "Updates",
    action: () => void useUpdateStore.getState().checkForUpdates(),
  });
  return out;
}

function themeCommand(context: PaletteContext): CommandEntry {
  const dark = context.theme === "dark";
  return {
    id: "toggle-theme",
    title: "Toggle Theme",
    description: dark ? "Switch to light theme" : "Switch to dark theme",
    hotkey: "$mod+J",
    group: "Window",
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
export function groupCommands(entries: readonly CommandEntry[]): Record<string, CommandEntry[]> {
  const groups: Record<string, CommandEntry[]> = {};
  for (const entry of entries) (groups[entry.group] ??= []).push(entry);
  return groups;
}
