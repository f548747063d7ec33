// The run store's edit-side record: the studio's mode, the selected item,
// the run settings a procedure brings (slots, workers, strategy) and the
// unlisten functions of the open procedure's subscriptions. The run side
// (phase states, logs, operator requests) builds on this record.

import { create } from "zustand";
import type { ExecutionStrategy, SlotConfig } from "../bindings";
import type { UnlistenFn } from "../shell";

export type ExecutionMode = "edit" | "run";
export type Selection = { type: "phase" | "plug"; id: string } | null;

export type ExecutionRecord = {
  mode: ExecutionMode;
  isRunning: boolean;
  isCleaningUp: boolean;
  execution_id: string | null;
  slots: SlotConfig[];
  workers: number;
  strategy: ExecutionStrategy;
  expandedPhaseId?: string;
  expandedPlugKey: string | null;
  selection: Selection;
  eventListeners: UnlistenFn[];
  globalListeners: UnlistenFn[] | null;
};

export const DEFAULT_SLOTS: SlotConfig[] = [{ key: "slot_a", name: "SLOT_A" }];
export const DEFAULT_WORKERS = 8;
export const DEFAULT_STRATEGY: ExecutionStrategy = "phase_first";

type RuntimeState = {
  execution: ExecutionRecord;
  setWorkers(workers: number): void;
  setStrategy(strategy: ExecutionStrategy): void;
  setSlots(slots: SlotConfig[]): void;
  setExecutionMode(mode: ExecutionMode): void;
  updateExecution(patch: Partial<ExecutionRecord>): void;
  select(type: "phase" | "plug", id: string): void;
  selectPhase(key?: string | null): void;
  clearSelection(): void;
  togglePhaseExpansion(key: string): void;
  togglePlugExpansion(key: string): void;
  isRunningOrCleaningUp(): boolean;
  getMode(): ExecutionMode;
  getGlobalListeners(): UnlistenFn[] | null;
  clearExecutionState(): void;
};

function initialExecution(): ExecutionRecord {
  return {
    mode: "edit",
    isRunning: false,
    isCleaningUp: false,
    execution_id: null,
    slots: DEFAULT_SLOTS,
    workers: DEFAULT_WORKERS,
    strategy: DEFAULT_STRATEGY,
    expandedPlugKey: null,
    selection: null,
    eventListeners: [],
    globalListeners: null,
  };
}

export const useRuntimeStore = create<RuntimeState>()((set, get) => ({
  execution: initialExecution(),
  setWorkers: (workers) => set((s) => ({ execution: { ...s.execution, workers } })),
  setStrategy: (strategy) => set((s) => ({ execution: { ...s.execution, strategy } })),
  setSlots: (slots) => set((s) => ({ execution: { ...s.execution, slots } })),
  setExecutionMode: (mode) => set((s) => ({ execution: { ...s.execution, mode } })),
  updateExecution: (patch) => set((s) => ({ execution: { ...s.execution, ...patch } })),
  select: (type, id) => set((s) => ({ execution: { ...s.execution, selection: { type, id } } })),
  selectPhase: (key) => set((s) => ({ execution: { ...s.execution, selection: key ? { type: "phase", id: key } : null } })),
  clearSelection: () => set((s) => ({ execution: { ...s.execution, selection: null } })),
  togglePhaseExpansion: (key) =>
    set((s) => {
      const { expandedPhaseId: _, ...rest } = s.execution;
      return { execution: s.execution.expandedPhaseId === key ? rest : { ...rest, expandedPhaseId: key } };
    }),
  togglePlugExpansion: (key) =>
    set((s) => ({ execution: { ...s.execution, expandedPlugKey: s.execution.expandedPlugKey === key ? null : key } })),
  isRunningOrCleaningUp: () => get().execution.isRunning || get().execution.isCleaningUp,
  getMode: () => get().execution.mode,
  getGlobalListeners: () => get().execution.globalListeners,
  // Every field takes its value after a reset except the run id, the open
  // plug row, the selection and the listeners, which are kept.
  clearExecutionState: () =>
    set((s) => {
      const { execution_id, expandedPlugKey, selection, eventListeners, globalListeners } = s.execution;
      return { execution: { ...initialExecution(), execution_id, expandedPlugKey, selection, eventListeners, globalListeners } };
    }),
}));
