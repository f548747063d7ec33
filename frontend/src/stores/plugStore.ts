// Which plug the plug sheet edits, and the plug lists of a configuration.

import { create } from "zustand";
import type { PlugDefinition, ProcedureDefinition, Scope } from "../bindings";

export type PlugEntry = { key: string; definition: PlugDefinition; scope: Scope };
export type ListedPlug = PlugEntry;

type PlugState = {
  selectedPlugKey: string | null;
  selectPlug(key: string | null): void;
  configurePlug(key: string): void;
};

export const getPlugsAll = (config: ProcedureDefinition | null): PlugDefinition[] => (config?.plugs ?? []).filter((p) => p.scope === "all");
export const getPlugsEach = (config: ProcedureDefinition | null): PlugDefinition[] => (config?.plugs ?? []).filter((p) => p.scope !== "all");

// The name of a running plug instance: its plug's name, found by the key
// itself or by the key without its instance suffix ("_2", "_slot_a").
export function getPlugDisplayName(instanceKey: string, config: ProcedureDefinition | null): string {
  const plugs = config?.plugs ?? [];
  if (plugs.length === 0) return instanceKey;
  const exact = plugs.find((p) => p.key === instanceKey);
  if (exact) return exact.name;
  const pieces = instanceKey.split("_");
  let base: string | null = null;
  for (let i = 1; i < pieces.length && base === null; i++) {
    const rest = pieces.slice(i).join("_");
    if (/^\d+$/.test(rest) || rest.startsWith("slot_")) base = pieces.slice(0, i).join("_");
  }
  if (base === null) base = pieces[0];
  return plugs.find((p) => p.key === base)?.name ?? instanceKey;
}

export const usePlugStore = create<PlugState>()((set) => ({
  selectedPlugKey: null,
  selectPlug: (key) => set({ selectedPlugKey: key }),
  configurePlug: (key) => set({ selectedPlugKey: key }),
}));
