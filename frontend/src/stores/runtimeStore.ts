// The run store: whether the studio shows the editor or the run view, the
// selected item, the run settings a procedure brings (slots, workers,
// strategy), and everything known about the current run: its phases with the
// state of each slot, job results and attempts, plug set-up and tear-down
// cells, logs, statistics, unit identification and operator requests.

import { create } from "zustand";
import { createDraft, finishDraft, produce, type Draft } from "immer";
import type { ExecutionStats, ExecutionStrategy, SlotConfig } from "../bindings";
import type { UnlistenFn } from "../shell";
import type { FormComponent } from "../lib/prompts/values";
import { addComponent, dropRequests, keepAnswer, setComponentValue, setInput } from "./run/uiRequests";
import { submitRequest } from "./run/uiSubmit";
import {
  DEFAULT_SLOTS,
  DEFAULT_STRATEGY,
  DEFAULT_WORKERS,
  LOG_LIMIT,
  PENDING_UNIT,
  emptyStats,
  type ExecutionMode,
  type ExecutionRecord,
  type PhaseEntry,
  type PhaseKeyGetter,
  type PlugLogEntry,
  type PlugMaps,
  type RunLogEntry,
  type SlotState,
  type UiAnswer,
  type UiRequest,
  type UnitInput,
} from "./run/types";

export * from "./run/types";

const emptyPlugs = (): PlugMaps => ({ procedure: {}, slots: {} });

function initialExecution(): ExecutionRecord {
  return {
    mode: "edit",
    isRunning: false,
    isCleaningUp: false,
    execution_id: null,
    phases: {},
    logs: [],
    plugLogs: [],
    slots: DEFAULT_SLOTS,
    workers: DEFAULT_WORKERS,
    strategy: DEFAULT_STRATEGY,
    plugSetup: emptyPlugs(),
    plugTeardown: emptyPlugs(),
    unitInputs: {},
    stats: emptyStats(),
    uiRequests: [],
    uiInputs: {},
    uiAnswers: {},
    userInputQueue: [],
    expandedPlugKey: null,
    selection: null,
    eventListeners: [],
    globalListeners: null,
  };
}

function parseTime(text: string | null | undefined): Date {
  if (typeof text === "string") {
    const time = new Date(text);
    if (!Number.isNaN(time.getTime())) return time;
  }
  return new Date();
}

function trimTo<T>(list: T[], limit: number): T[] {
  return list.length > limit ? list.slice(list.length - limit) : list;
}

type D = Draft<ExecutionRecord>;

// Which phase row is open, after any change that may move it. A finished
// run's failures are looked up in `phases`: the change's own draft by
// default, or the committed phases when the change has not touched them (a
// draft makes a proxy for each entry it reads, thousands in a long run).
export function applyExpansion(e: D, getter?: PhaseKeyGetter, phases: Record<string, PhaseEntry> = e.phases): void {
  if (e.mode !== "run") return;
  const finished = !e.isRunning;
  if (e.manuallyFocusedPhaseId !== undefined) {
    if (!finished) return;
    delete e.manuallyFocusedPhaseId;
    delete e.manuallyFocusedSlotId;
    delete e.expandedSlotId;
  }
  if (!finished && e.userInputQueue.length > 0) {
    const key = e.userInputQueue[0]!;
    const request = e.uiRequests.find((r) => r.phase_key === key && r.requires_input !== false);
    const slot = request?.slot_id ?? undefined;
    if (e.expandedPhaseId !== key) {
      e.expandedPhaseId = key;
      e.expansionSource = "auto";
      e.autoExpandReason = "user-input";
      if (slot === undefined) delete e.expandedSlotId;
      else e.expandedSlotId = slot;
      delete e.manuallyFocusedSlotId;
    } else if (e.manuallyFocusedSlotId === undefined && slot !== undefined) {
      e.expandedSlotId = slot;
    }
    return;
  }
  if (finished) {
    const keys = getter ? [...new Set(getter().values())].sort() : [];
    const failed = keys.find((key) => Object.values(phases[key]?.slots ?? {}).some((s) => s === "error" || s === "fail"));
    if (failed !== undefined) {
      e.expandedPhaseId = failed;
      e.expansionSource = "auto";
      e.autoExpandReason = "error";
    } else {
      closePhase(e);
    }
    return;
  }
  if (getter && e.expandedPhaseId !== undefined && e.expansionSource === "auto") {
    const phase = e.phases[e.expandedPhaseId];
    const done = Object.values(phase?.slots ?? {}).filter((s) => s !== "pending" && s !== "running" && s !== "stopping").length;
    if (e.slots.length > 0 && done === e.slots.length) closePhase(e);
  }
}

function closePhase(e: D): void {
  delete e.expandedPhaseId;
  delete e.expansionSource;
  delete e.autoExpandReason;
}

export type RuntimeState = {
  execution: ExecutionRecord;
  // Plain changes.
  setWorkers(workers: number): void;
  setStrategy(strategy: ExecutionStrategy): void;
  setSlots(slots: SlotConfig[]): void;
  setExecutionMode(mode: ExecutionMode): void;
  updateExecution(patch: Partial<ExecutionRecord>): void;
  setStats(patch: Partial<ExecutionStats>): void;
  select(type: "phase" | "plug", id: string): void;
  selectPhase(key?: string | null): void;
  clearSelection(): void;
  togglePlugExpansion(key: string): void;
  setManuallyFocusedSlotId(slot: string | undefined): void;
  clearExecutionState(): void;
  clearPhases(): void;
  clearPlugs(): void;
  clearPlugLogs(): void;
  clearUIRequests(): void;
  // Changes with rules.
  initializePhase(key: string, name: string): void;
  updatePhaseStatus(key: string, status: PhaseEntry["status"], times?: PhaseEntry["times"], getter?: PhaseKeyGetter): void;
  updatePhaseSlotOutcome(key: string, slot: string, state: SlotState, getter?: PhaseKeyGetter): void;
  updatePhaseSlots(key: string, change: (state: SlotState, slot: string) => SlotState): void;
  addLog(level: string, message: string, phase?: string, slot?: string, timestamp?: string, jobId?: string): void;
  replaceJobLogs(jobId: string, entries: { timestamp?: string; level?: string; message?: string }[], phase?: string, slot?: string): void;
  addPlugLog(entry: Omit<PlugLogEntry, "id">): void;
  setSlotUnitInput(slot: string, fields: Partial<UnitInput>): void;
  resetUnitInput(): void;
  addUIRequest(request: UiRequest): void;
  removeUIRequest(id: string): void;
  // Keeps the answer sent for a request, then removes the request.
  answerUIRequest(id: string, answer: UiAnswer): void;
  updateUIInput(requestId: string, key: string, value: unknown): void;
  submitUIRequest(requestId: string): Promise<void>;
  getUIRequestsForPhaseSlot(phaseKey: string, slotId?: string): UiRequest[];
  addDynamicUiComponent(jobId: string, component: FormComponent): void;
  updateUiComponentValue(jobId: string, key: string, value: string | number | boolean): void;
  updateExpandedPhase(getter?: PhaseKeyGetter): void;
  togglePhaseExpansion(key: string, getter?: PhaseKeyGetter): void;
  // Changes made by the event handlers, each one update; inside batch()
  // they all go into one update at its end.
  mutate(change: (execution: D) => void): void;
  batch(work: () => void): void;
  // The run record with the changes of an open batch.
  current(): ExecutionRecord;
  // Ends the run's event subscriptions (the run flows make them).
  cleanupExecutionListeners(): void;
  // Reads.
  isRunningOrCleaningUp(): boolean;
  getExecutionId(): string | null;
  getWorkers(): number;
  getStrategy(): ExecutionStrategy;
  getMode(): ExecutionMode;
  getPhases(): Record<string, PhaseEntry>;
  getEventListeners(): UnlistenFn[];
  getGlobalListeners(): UnlistenFn[] | null;
  getTestSlots(): string[];
};

export const useRuntimeStore = create<RuntimeState>()((set, get) => {
  let open: D | null = null;
  const mutate = (change: (execution: D) => void) => {
    if (open) change(open);
    else set((s) => ({ execution: produce(s.execution, (d) => void change(d)) }));
  };
  // The phases as committed, for a change outside a batch that leaves them
  // as they are.
  const committedPhases = (e: D) => (open ? e.phases : get().execution.phases);
  return {
    execution: initialExecution(),
    mutate,
    batch: (work) => {
      if (open) return work();
      open = createDraft(get().execution);
      try {
        work();
      } finally {
        const execution = finishDraft(open) as ExecutionRecord;
        open = null;
        set({ execution });
      }
    },
    current: () => (open ?? get().execution) as ExecutionRecord,
    setWorkers: (workers) => set((s) => ({ execution: { ...s.execution, workers } })),
    setStrategy: (strategy) => set((s) => ({ execution: { ...s.execution, strategy } })),
    setSlots: (slots) => set((s) => ({ execution: { ...s.execution, slots } })),
    setExecutionMode: (mode) =>
      set((s) => ({
        execution: mode === "edit" ? { ...s.execution, mode, plugSetup: emptyPlugs(), plugTeardown: emptyPlugs() } : { ...s.execution, mode },
      })),
    updateExecution: (patch) => set((s) => ({ execution: { ...s.execution, ...patch } })),
    setStats: (patch) => set((s) => ({ execution: { ...s.execution, stats: { ...s.execution.stats, ...patch } } })),
    select: (type, id) => set((s) => ({ execution: { ...s.execution, selection: { type, id } } })),
    selectPhase: (key) => set((s) => ({ execution: { ...s.execution, selection: key ? { type: "phase", id: key } : null } })),
    clearSelection: () => set((s) => ({ execution: { ...s.execution, selection: null } })),
    togglePlugExpansion: (key) =>
      set((s) => ({ execution: { ...s.execution, expandedPlugKey: s.execution.expandedPlugKey === key ? null : key } })),
    setManuallyFocusedSlotId: (slot) =>
      mutate((e) => {
        if (slot === undefined) delete e.manuallyFocusedSlotId;
        else e.manuallyFocusedSlotId = slot;
      }),
    // Every field takes its value after a reset except the run id, the open
    // plug row, the selection and the listeners, which are kept.
    clearExecutionState: () =>
      set((s) => {
        const { execution_id, expandedPlugKey, selection, eventListeners, globalListeners } = s.execution;
        return { execution: { ...initialExecution(), execution_id, expandedPlugKey, selection, eventListeners, globalListeners } };
      }),
    clearPhases: () => set((s) => ({ execution: { ...s.execution, phases: {}, logs: [], uiRequests: [], uiInputs: {}, uiAnswers: {} } })),
    clearPlugs: () => set((s) => ({ execution: { ...s.execution, plugSetup: emptyPlugs(), plugTeardown: emptyPlugs() } })),
    clearPlugLogs: () => set((s) => ({ execution: { ...s.execution, plugLogs: [] } })),
    clearUIRequests: () => set((s) => ({ execution: { ...s.execution, uiRequests: [], uiInputs: {} } })),

    initializePhase: (key, name) =>
      mutate((e) => {
        if (!e.phases[key]) e.phases[key] = { name, status: "pending", slots: {}, jobStats: {} };
      }),
    updatePhaseStatus: (key, status, times, getter) =>
      mutate((e) => {
        const phase = (e.phases[key] ??= { name: key, status: "idle", slots: {}, jobStats: {} });
        phase.status = status;
        if (times) phase.times = times;
        applyExpansion(e, getter);
      }),
    updatePhaseSlotOutcome: (key, slot, state, getter) =>
      mutate((e) => {
        const phase = e.phases[key];
        if (phase) phase.slots[slot] = state;
        applyExpansion(e, getter);
      }),
    updatePhaseSlots: (key, change) =>
      mutate((e) => {
        const phase = e.phases[key];
        if (!phase) return;
        for (const slot of Object.keys(phase.slots)) phase.slots[slot] = change(phase.slots[slot]!, slot);
      }),
    addLog: (level, message, phase, slot, timestamp, jobId) =>
      set((s) => {
        const entry: RunLogEntry = { timestamp: parseTime(timestamp), level, message, phaseId: phase, slotId: slot, jobId };
        return { execution: { ...s.execution, logs: trimTo([...s.execution.logs, entry], LOG_LIMIT) } };
      }),
    replaceJobLogs: (jobId, entries, phase, slot) =>
      mutate((e) => {
        const kept = e.logs.filter((l) => l.jobId !== jobId);
        const added = entries.map((l) => ({
          timestamp: parseTime(l.timestamp),
          level: String(l.level ?? "info").toLowerCase(),
          message: String(l.message ?? ""),
          phaseId: phase,
          slotId: slot,
          jobId,
        }));
        // A stable sort: entries of one time keep their order.
        const logs = [...kept, ...added].sort((a, b) => a.timestamp.getTime() - b.timestamp.getTime());
        e.logs = trimTo(logs, LOG_LIMIT) as D["logs"];
      }),
    addPlugLog: (entry) =>
      mutate((e) => {
        const id = `plug-log-${Date.now()}-${Math.random()}`;
        e.plugLogs = trimTo([...e.plugLogs, { ...entry, id }], LOG_LIMIT) as D["plugLogs"];
      }),
    setSlotUnitInput: (slot, fields) =>
      set((s) => ({
        execution: {
          ...s.execution,
          unitInputs: { ...s.execution.unitInputs, [slot]: { ...(s.execution.unitInputs[slot] ?? PENDING_UNIT), ...fields } },
        },
      })),
    resetUnitInput: () => set((s) => ({ execution: { ...s.execution, unitInputs: {} } })),
    addUIRequest: (request) =>
      mutate((e) => {
        e.uiRequests.push(request as Draft<UiRequest>);
        if (!e.userInputQueue.includes(request.phase_key)) e.userInputQueue.push(request.phase_key);
        applyExpansion(e);
      }),
    removeUIRequest: (id) =>
      mutate((e) => {
        dropRequests(e, (r) => r.request_id === id);
        applyExpansion(e);
      }),
    answerUIRequest: (id, answer) =>
      mutate((e) => {
        keepAnswer(e, answer);
        dropRequests(e, (r) => r.request_id === id);
        applyExpansion(e);
      }),
    updateUIInput: (requestId, key, value) => mutate((e) => setInput(e, requestId, key, value)),
    submitUIRequest: (requestId) => submitRequest(get(), requestId),
    getUIRequestsForPhaseSlot: (phaseKey, slotId) =>
      (open ?? get().execution).uiRequests.filter((r) => r.phase_key === phaseKey && r.slot_id === slotId) as UiRequest[],
    addDynamicUiComponent: (jobId, component) => mutate((e) => addComponent(e, jobId, component)),
    updateUiComponentValue: (jobId, key, value) => mutate((e) => setComponentValue(e, jobId, key, value)),
    updateExpandedPhase: (getter) => mutate((e) => applyExpansion(e, getter, committedPhases(e))),
    togglePhaseExpansion: (key, getter) =>
      mutate((e) => {
        const wasManual = e.expandedPhaseId === key && e.manuallyFocusedPhaseId === key;
        if (e.expandedPhaseId === key) {
          closePhase(e);
          if (e.manuallyFocusedPhaseId === key) delete e.manuallyFocusedPhaseId;
          delete e.manuallyFocusedSlotId;
          if (e.uiRequests.some((r) => r.phase_key === key)) e.userInputQueue = [key, ...e.userInputQueue.filter((k) => k !== key)];
        } else {
          e.expandedPhaseId = key;
          e.expansionSource = "manual";
          delete e.autoExpandReason;
          e.manuallyFocusedPhaseId = key;
          // A slot focused in the row that was open is not this row's.
          delete e.manuallyFocusedSlotId;
        }
        if (wasManual) applyExpansion(e, getter, committedPhases(e));
      }),

    cleanupExecutionListeners: () => {
      const listeners = get().execution.eventListeners;
      set((s) => ({ execution: { ...s.execution, eventListeners: [] } }));
      for (const unlisten of listeners) unlisten();
    },

    isRunningOrCleaningUp: () => get().execution.isRunning || get().execution.isCleaningUp,
    getExecutionId: () => get().execution.execution_id,
    getWorkers: () => get().execution.workers,
    getStrategy: () => get().execution.strategy,
    getMode: () => get().execution.mode,
    getPhases: () => get().execution.phases,
    getEventListeners: () => get().execution.eventListeners,
    getGlobalListeners: () => get().execution.globalListeners,
    getTestSlots: () => get().execution.slots.map((s) => s.key),
  };
});
