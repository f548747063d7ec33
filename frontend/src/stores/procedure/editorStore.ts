// Edits of the current procedure: every change goes through
// updateProcedureConfig (the save flow writes it about a second later), and
// the phase operations of the studio page.

import { create } from "zustand";
import { toast } from "sonner";
import type { PhaseDefinition, PhaseStage, ProcedureDefinition, Scope } from "../../bindings";
import { t } from "../../i18n/translate";
import { convertPhasesToUI, type UiPhase } from "./phases";
import { useProcedureStore, selectCurrentProcedureState } from "./procedureStore";

type EditorState = {
  updateProcedureConfig(update: (config: ProcedureDefinition) => ProcedureDefinition): void;
  getPhases(): UiPhase[];
  updatePhase(key: string, patch: Partial<UiPhase>): void;
  togglePhase(key: string, enabled: boolean): void;
  reorderPhases(list: UiPhase[], keepDependencies?: boolean): void;
  addPhase(stage: PhaseStage | string, scope?: Scope): void;
  deletePhase(key: string): void;
};

const STAGE_LISTS = ["setup", "main", "teardown"] as const;

function currentEntry() {
  return selectCurrentProcedureState(useProcedureStore.getState());
}

export const useEditorStore = create<EditorState>()((_set, get) => ({
  updateProcedureConfig(update) {
    const store = useProcedureStore.getState();
    const entry = selectCurrentProcedureState(store);
    if (!entry?.config) return;
    store.updateProcedureState(entry.procedure_file, { config: update(entry.config), isDirty: true, revision: entry.revision + 1 });
  },

  getPhases() {
    const entry = currentEntry();
    return convertPhasesToUI(entry?.config ?? null, entry?.validation ?? null, entry?.phasePlugs);
  },

  updatePhase(key, patch) {
    const phase = get().getPhases().find((p) => p.key === key);
    if (!phase) return;
    get().updateProcedureConfig((config) => ({
      ...config,
      [phase.stage]: (config[phase.stage] ?? []).map((p) => (p.key === key ? ({ ...p, ...patch } as PhaseDefinition) : p)),
    }));
  },

  togglePhase(key, enabled) {
    get().updatePhase(key, { enabled });
  },

  reorderPhases(list, keepDependencies = false) {
    get().updateProcedureConfig((config) => {
      const next: ProcedureDefinition = { ...config };
      for (const stage of STAGE_LISTS) {
        const old = new Map((config[stage] ?? []).map((p) => [p.key, p]));
        const rebuilt: PhaseDefinition[] = [];
        for (const item of list) {
          if (item.stage !== stage) continue;
          const phase = old.get(item.key);
          if (!phase) continue;
          rebuilt.push(keepDependencies ? { ...phase, depends_on: item.depends_on ?? [] } : phase);
        }
        if (config[stage] !== undefined || rebuilt.length > 0) next[stage] = rebuilt;
      }
      return next;
    });
  },

  addPhase(stage, scope) {
    const keys = new Set(get().getPhases().map((p) => p.key));
    let n = 1;
    while (keys.has(`phase_${n}`)) n++;
    const list = stage === "setup" || stage === "teardown" ? stage : "main";
    const phase: PhaseDefinition = { key: `phase_${n}`, name: `New Phase ${n}`, enabled: true, measurements: [], depends_on: [] };
    if (scope) phase.scope = scope;
    get().updateProcedureConfig((config) => ({ ...config, [list]: [...(config[list] ?? []), phase] }));
    toast.success(t("PhaseEdit", "phaseAdded"));
  },

  deletePhase(key) {
    const phase = get().getPhases().find((p) => p.key === key);
    if (!phase) return;
    get().updateProcedureConfig((config) => ({ ...config, [phase.stage]: (config[phase.stage] ?? []).filter((p) => p.key !== key) }));
    toast.success(t("PhaseEdit", "phaseDeleted"));
  },
}));
