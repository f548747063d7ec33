// Every procedure file opened in this window, with its loaded configuration,
// its validation and its load and save flags, and which one is current.

import { create } from "zustand";
import type { ProcedureDefinition, ValidationResult } from "../../bindings";
import { convertPhasesToUI, type PhasePlugs, type UiPhase } from "./phases";

export { createErrorValidation, hasValidationErrors, countValidationIssues } from "./errors";

export type ProcedureState = {
  procedure_file: string;
  procedure_dir: string;
  config: ProcedureDefinition | null;
  validation: ValidationResult | null;
  // The validation's inferred plugs by phase key, taken at the load.
  phasePlugs: PhasePlugs;
  isLoading: boolean;
  isSaving: boolean;
  isDirty: boolean;
  lastSavedAt: Date | null;
  pendingInternalSave: boolean;
  hasLoaded: boolean;
  // Bumped by every edit; a save clears `isDirty` only when the revision it
  // wrote is still the current one.
  revision: number;
  // The message of the last failed save and the revision it tried to write;
  // cleared by the next successful save.
  saveError: string | null;
  failedRevision: number | null;
  // The file's text as this window last read or wrote it: a change event
  // whose text equals it is the window's own save.
  diskText: string | null;
  // The file changed outside while the entry had unsaved edits: the user
  // chooses between the two (auto-save waits).
  conflict: boolean;
};

export function createInitialProcedureState(procedure_file: string, procedure_dir: string): ProcedureState {
  return {
    procedure_file,
    procedure_dir,
    config: null,
    validation: null,
    phasePlugs: {},
    isLoading: false,
    isSaving: false,
    isDirty: false,
    lastSavedAt: null,
    pendingInternalSave: false,
    hasLoaded: false,
    revision: 0,
    saveError: null,
    failedRevision: null,
    diskText: null,
    conflict: false,
  };
}

type Store = {
  procedures: Record<string, ProcedureState>;
  procedure_file: string | null;
  // The file whose listeners, watch and auto-save are in place.
  setUpFile: string | null;
  // The entry of `file` changed by `patch`; nothing when there is none.
  updateProcedureState(file: string, patch: Partial<ProcedureState>): void;
  // The entry of `file` (or `fallback` when there is none) changed by `patch`.
  putProcedureState(file: string, fallback: ProcedureState, patch: Partial<ProcedureState>): void;
  setCurrentFile(file: string | null): void;
  setSetUpFile(file: string | null): void;
};

// Opening, loading, switching and watching a procedure are flows over this
// store and the run store (stores/flows/procedure.ts).
export const useProcedureStore = create<Store>()((set) => ({
  procedures: {},
  procedure_file: null,
  setUpFile: null,

  updateProcedureState(file, patch) {
    set((s) => {
      const entry = s.procedures[file];
      if (!entry) return s;
      return { procedures: { ...s.procedures, [file]: { ...entry, ...patch } } };
    });
  },
  putProcedureState(file, fallback, patch) {
    set((s) => ({ procedures: { ...s.procedures, [file]: { ...(s.procedures[file] ?? fallback), ...patch } } }));
  },
  setCurrentFile: (file) => set({ procedure_file: file }),
  setSetUpFile: (file) => set({ setUpFile: file }),
}));

export const selectCurrentProcedureState = (s: Store): ProcedureState | null =>
  s.procedure_file ? (s.procedures[s.procedure_file] ?? null) : null;
export const selectCurrentProcedureConfig = (s: Store) => selectCurrentProcedureState(s)?.config ?? null;
export const selectCurrentProcedureValidation = (s: Store) => selectCurrentProcedureState(s)?.validation ?? null;
export const selectCurrentProcedureDir = (s: Store) => selectCurrentProcedureState(s)?.procedure_dir ?? null;

// The current procedure's phases, recomputed when its configuration or
// validation changes.
const phaseCache = new WeakMap<ProcedureDefinition, { validation: ValidationResult | null; phases: UiPhase[] }>();
// One empty list, so that a subscriber sees no change while nothing is loaded.
const NO_PHASES: UiPhase[] = [];
export function currentPhases(entry: ProcedureState | null): UiPhase[] {
  if (!entry?.config) return NO_PHASES;
  const cached = phaseCache.get(entry.config);
  if (cached && cached.validation === entry.validation) return cached.phases;
  const phases = convertPhasesToUI(entry.config, entry.validation, entry.phasePlugs);
  phaseCache.set(entry.config, { validation: entry.validation, phases });
  return phases;
}

export function usePhases(): UiPhase[] {
  return useProcedureStore((s) => currentPhases(selectCurrentProcedureState(s)));
}
