// The one key-press dispatcher: every chord of the command entries runs its
// entry. "$mod" is the Control key here (the desktop keeps the Super key).

import type { CommandEntry } from "./hotkeys";

export type KeyPress = {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target?: EventTarget | null;
};

// A press typed into a text field or editable content belongs to it.
export function isTextTarget(target: EventTarget | null | undefined): boolean {
  const el = target as { tagName?: string; isContentEditable?: boolean } | null | undefined;
  if (!el || typeof el !== "object") return false;
  const tag = (el.tagName ?? "").toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || el.isContentEditable === true;
}

// Form controls too: the palette's own chord must not close it from its
// search field.
export function isFormControl(target: EventTarget | null | undefined): boolean {
  const el = target as { tagName?: string } | null | undefined;
  const tag = (el?.tagName ?? "").toUpperCase();
  return isTextTarget(target) || tag === "SELECT";
}

function chordParts(chord: string): string[] {
  return chord.split(/\+(?!$)/);
}

export function keyName(key: string): string {
  return key === " " ? "Space" : key;
}

export function matchesChord(chord: string, press: KeyPress): boolean {
  const parts = chordParts(chord);
  const has = (part: string) => parts.includes(part);
  // No chord names the Super (Meta) key: a press holding it matches none.
  if (press.metaKey) return false;
  if (has("$mod") !== press.ctrlKey && !has("Control")) return false;
  if (has("Control") !== press.ctrlKey && !has("$mod")) return false;
  if (has("Shift") !== press.shiftKey) return false;
  if (has("Alt") !== press.altKey) return false;
  return keyName(press.key).toLowerCase() === parts[parts.length - 1].toLowerCase();
}

// Runs the first enabled entry whose chord the press matches; true when
// one ran (the caller then prevents the press's default).
export function dispatchKeyPress(press: KeyPress, entries: readonly CommandEntry[]): boolean {
  if (isTextTarget(press.target)) return false;
  for (const entry of entries) {
    if (!entry.hotkey || entry.disabled) continue;
    if (!matchesChord(entry.hotkey, press)) continue;
    entry.action();
    return true;
  }
  return false;
}

// The palette's own toggle: Control or Command with K, outside form controls.
export function isPaletteToggle(press: KeyPress): boolean {
  if (isFormControl(press.target)) return false;
  return (press.ctrlKey || press.metaKey) && !press.altKey && !press.shiftKey && press.key.toLowerCase() === "k";
}
