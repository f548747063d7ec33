// The command palette: whether it is open, and its entries grouped for the
// list (the entries themselves are gathered by stores/flows/palette.ts).

import { create } from "zustand";
import type { CommandEntry, CommandGroup } from "../lib/hotkeys";

type PaletteState = {
  open: boolean;
  setOpen(open: boolean): void;
  toggleOpen(): void;
};

export const useCommandPaletteStore = create<PaletteState>()((set, get) => ({
  open: false,
  setOpen: (open) => set({ open }),
  toggleOpen: () => set({ open: !get().open }),
}));

// The entries by group: groups in the order of their first entry, entries
// in list order.
export function groupCommands(entries: readonly CommandEntry[]): Partial<Record<CommandGroup, CommandEntry[]>> {
  const groups: Partial<Record<CommandGroup, CommandEntry[]>> = {};
  for (const entry of entries) (groups[entry.group] ??= []).push(entry);
  return groups;
}
