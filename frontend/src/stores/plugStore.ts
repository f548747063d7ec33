// Which plug the plug sheet edits, and the plug lists of a configuration.

import { create } from "zustand";
import type { PlugDefinition, ProcedureDefinition } from "../bindings";
import { useProcedureStore, selectCurrentProcedureConfig } from "./procedure/procedureStore";

export type ListedPlug = { key: string; definition: PlugDefinition; scope: "all" | "each" };

export const getPlugsAll = (config: ProcedureDefinition | null) => (config?.plugs ?? []).filter((p) => p.scope === "all");
export const getPlugsEach = (config: ProcedureDefinition | null) => (config?.plugs ?? []).filter((p) => p.scope !== "all");

type PlugState = {
  selectedPlugKey: string | null;
  selectPlug(key: string | null): void;
  configurePlug(key: string): void;
  getPlugs(): ListedPlug[];
  getSelectedPlug(): ListedPlug | null;
};

export const usePlugStore = create<PlugState>()((set, get) => ({
  selectedPlugKey: null,
  selectPlug: (key) => set({ selectedPlugKey: key }),
  configurePlug: (key) => set({ selectedPlugKey: key }),
  getPlugs: () =>
    (selectCurrentProcedureConfig(useProcedureStore.getState())?.plugs ?? []).map((p) => ({
      key: p.key,
      definition: p,
      scope: p.scope === "all" ? "all" : "each",
    })),
  getSelectedPlug: () => get().getPlugs().find((p) => p.key === get().selectedPlugKey) ?? null,
}));
