// The shortcut chords and the command entries that carry them.

import type { ReactNode } from "react";
import { t, type Values } from "../i18n/translate";

export const HOTKEYS = {
  STUDIO: "$mod+1",
  TOGGLE_THEME: "$mod+J",
  ZOOM_IN: "$mod+=",
  ZOOM_OUT: "$mod+-",
  ZOOM_RESET: "$mod+0",
  FULLSCREEN: "F11",
  COMMAND_PALETTE: "$mod+K",
  REPORTS_PANEL: "$mod+R",
  SAVE_PROCEDURE: "$mod+S",
  OPEN_PROCEDURE: "$mod+O",
  CLOSE_PROCEDURE: "$mod+W",
  SWITCH_PROCEDURE: "$mod+P",
  EDIT_PROCEDURE: "$mod+E",
  VALIDATION_STATUS: "$mod+M",
  CONFIGURE_PHASE: "$mod+I",
  RUN: "$mod+Enter",
  RUN_AGAIN: "$mod+Shift+Enter",
  STOP: "$mod+.",
  KILL: "$mod+Delete",
} as const;

export type Hotkey = (typeof HOTKEYS)[keyof typeof HOTKEYS];

// The headings the palette lists its entries under (the list's order
// decides theirs); each is a catalog key below "CommandPalette.groups".
export type CommandGroup = "currentProcedure" | "execution" | "reports" | "navigation" | "updates" | "phase" | "plug" | "procedures" | "window";

// An entry's title, in the language in force when the list is built.
export const commandTitle = (key: string, values?: Values) => t("CommandPalette", `commands.${key}`, values);

// The title is shown; the description is not.
export type CommandEntry = {
  id: string;
  title: string;
  description: string;
  hotkey?: string;
  group: CommandGroup;
  icon?: ReactNode;
  action: () => void;
  disabled?: boolean;
  // Shown (greyed, with this reason) instead of hidden while disabled.
  disabledReason?: string;
};

// "$mod" is Control on this platform: the desktop keeps the Super key for
// itself, so a Command-only chord could never be typed.
const CAPS: Record<string, string> = {
  $mod: "Ctrl",
  Shift: "⇧",
  Control: "⌃",
  Alt: "⌥",
  Escape: "Esc",
  Enter: "⏎",
  Delete: "⌫",
};

// The key caps of a chord, one per "+"-separated part ("$mod++" would be
// "$mod" and "+").
export function chordCaps(chord: string | undefined): string[] {
  if (!chord) return [];
  const parts: string[] = [];
  for (const part of chord.split(/\+(?!$)/)) parts.push(CAPS[part] ?? part);
  return parts;
}
