// The run events turned into run store changes. Every handler first checks
// the fields it reads: a record with a missing or wrong-typed field is
// written to the console and ignored, and the store stays as it was.

import type { ExecutionPlan, JobCompleteEvent, JobProgress, Measurement, PlugStatusUpdateEvent } from "../../bindings";
import { dropRequests } from "../run/uiRequests";
import { ALL_SLOTS, OUTCOMES, applyExpansion, useRuntimeStore, type Attempt, type PhaseKeyGetter, type PlugCell, type PlugCellOutcome, type SlotState } from "../runtimeStore";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const isOptStr = (v: unknown) => v === undefined || v === null || typeof v === "string";
const slotOf = (v: unknown): string => (isStr(v) && v !== "" ? v : ALL_SLOTS);
const isOnceForAll = (scope: unknown) => scope === "SetupAll" || scope === "TeardownAll";

function refuse(what: string, payload: unknown): void {
  console.warn(`Ignored ${what} with missing or wrong fields:`, payload);
}

export function applyExecutionPlan(plan: ExecutionPlan): void {
  const p = plan as unknown;
  if (!isObj(p) || !Array.isArray(p.phases) || !Array.isArray(p.slots) || !p.slots.every(isStr)) return refuse("execution plan", plan);
  const slots = p.slots as string[];
  useRuntimeStore.getState().mutate((e) => {
    for (const planned of p.phases as unknown[]) {
      if (!isObj(planned) || !isStr(planned.phase_key) || planned.phase_key === "") continue;
      const key = planned.phase_key;
      const name = isStr(planned.phase_name) && planned.phase_name !== "" ? planned.phase_name : key;
      const phase = (e.phases[key] ??= { name, status: "pending", slots: {}, jobStats: {} });
      for (const slot of isOnceForAll(planned.stage_scope) ? [ALL_SLOTS] : slots) phase.slots[slot] = "pending";
    }
    const fresh = (): PlugCell => ({ status: "idle", outcome: "pending", error: null });
    for (const plug of Array.isArray(p.plugs_all) ? p.plugs_all : []) {
      if (!isObj(plug) || !isStr(plug.plug_key)) continue;
      e.plugSetup.procedure[plug.plug_key] = fresh();
      e.plugTeardown.procedure[plug.plug_key] = fresh();
    }
    for (const plug of Array.isArray(p.plugs_each) ? p.plugs_each : []) {
      if (!isObj(plug) || !isStr(plug.plug_key)) continue;
      for (const slot of slots) {
        e.plugSetup.slots[`${plug.plug_key}_${slot}`] = fresh();
        e.plugTeardown.slots[`${plug.plug_key}_${slot}`] = fresh();
      }
    }
    if (typeof p.total_expected_jobs === "number") e.stats.total_jobs = p.total_expected_jobs;
  });
}

const isOutcome = (v: unknown): v is SlotState => isStr(v) && OUTCOMES.includes(v);

export function handleJobProgress(progress: JobProgress, getter?: PhaseKeyGetter): void {
  const p = progress as unknown;
  if (!isObj(p) || !isStr(p.phase_key) || !isStr(p.status) || !isOptStr(p.slot_id)) return refuse("job progress", progress);
  if (p.outcome !== undefined && p.outcome !== null && !isOutcome(p.outcome)) return refuse("job progress", progress);
  const key = p.phase_key;
  const slot = slotOf(p.slot_id);
  const store = useRuntimeStore.getState();
  if (p.status === "running") {
    store.updatePhaseStatus(key, "running", { start: new Date() }, getter);
    store.mutate((e) => {
      // A phase the plan did not name was made by the status change.
      const phase = e.phases[key]!;
      phase.slots[slot] = "running";
      phase.jobStats[slot] = { ...phase.jobStats[slot], retry_count: typeof p.retry_count === "number" ? p.retry_count : 0 };
    });
  } else if (p.status === "stopping") {
    store.updatePhaseSlotOutcome(key, slot, "stopping", getter);
  }
  if (isOutcome(p.outcome)) store.updatePhaseSlotOutcome(key, slot, p.outcome, getter);
}

function measurementMap(list: unknown): Record<string, Measurement> | null {
  if (!Array.isArray(list) || list.length === 0) return null;
  const out: Record<string, Measurement> = {};
  for (const m of list) if (isObj(m) && isStr(m.name)) out[m.name] = m as unknown as Measurement;
  return Object.keys(out).length > 0 ? out : null;
}

export function handleJobComplete(record: JobCompleteEvent, getter: PhaseKeyGetter | undefined, slotKeys: string[]): void {
  const r = record as unknown;
  if (!isObj(r) || !isStr(r.phase_key) || !isOutcome(r.outcome) || !isOptStr(r.slot_id) || !isOptStr(r.job_id)) {
    return refuse("job completion", record);
  }
  const key = r.phase_key;
  const slot = slotOf(r.slot_id);
  const outcome = r.outcome;
  const store = useRuntimeStore.getState();
  if (!store.current().phases[key]) return refuse("job completion for a phase outside the plan", record);
  const logs = Array.isArray(r.logs) ? (r.logs as unknown[]).filter(isObj) : [];
  if (logs.length > 0 && isStr(r.job_id) && isStr(r.slot_id) && r.slot_id !== "") {
    store.replaceJobLogs(r.job_id, logs as { timestamp?: string; level?: string; message?: string }[], key, r.slot_id);
  }
  const num = (v: unknown) => (typeof v === "number" ? v : undefined);
  const str = (v: unknown) => (isStr(v) ? v : undefined);
  const stats = {
    job_id: str(r.job_id),
    started_at: str(r.started_at),
    completed_at: str(r.completed_at),
    duration_ms: num(r.duration_ms),
    worker_id: num(r.worker_id),
    retry_count: num(r.retry_count),
    retry_limit: num(r.retry_limit),
    resource_metrics: isObj(r.resource_metrics) ? (r.resource_metrics as never) : null,
  };
  // One update for the whole record: the slot's state, its results, the
  // requests of the job, the phase's completion and the open row.
  store.mutate((e) => {
    const phase = e.phases[key]!;
    phase.slots[slot] = outcome;
    const measurements = measurementMap(r.measurements);
    if (measurements) (phase.measurements ??= {})[slot] = measurements;
    if (isStr(r.error) && r.error !== "") phase.error = r.error;
    const attachments = Array.isArray(r.attachments) ? (r.attachments as unknown[]).filter(isStr) : [];
    if (attachments.length > 0) (phase.attachments ??= {})[slot] = attachments;
    phase.jobStats[slot] = { ...stats, next_action: str(r.next_action) ?? null };
    const attempt: Attempt = {
      attemptNumber: stats.retry_count !== undefined ? stats.retry_count + 1 : 0,
      outcome,
      error: str(r.error) ?? null,
      measurements,
      attachments,
      jobStats: stats,
      logs,
    };
    ((phase.retryAttempts ??= {})[slot] ??= []).push(attempt as never);
    // The job's requests go, and with them its phase's place in the input
    // queue when it has no other request.
    if (isStr(r.job_id)) dropRequests(e, (q) => q.job_id === r.job_id);
    const expected = slot === ALL_SLOTS ? [ALL_SLOTS] : slotKeys;
    if (expected.every((s) => phase.slots[s] !== undefined && phase.slots[s] !== "running" && phase.slots[s] !== "pending")) {
      phase.status = "completed";
      phase.times = { end: new Date() };
    }
    applyExpansion(e, getter);
  });
}

const PLUG_STATUSES = ["idle", "initializing", "active", "destructing", "error", "skipped"];

function cellOutcome(status: string, teardown: boolean): PlugCellOutcome {
  switch (status) {
    case "error":
      return "error";
    case "initializing":
    case "destructing":
      return "running";
    case "active":
      return "pass";
    case "skipped":
      return "skip";
    default:
      return teardown ? "pass" : "pending";
  }
}

export function handlePlugStatusUpdate(event: PlugStatusUpdateEvent): void {
  const p = event as unknown;
  if (!isObj(p) || !isStr(p.plug_key) || p.plug_key === "" || !isStr(p.scope) || p.scope === "") {
    console.warn("⚠️ [FRONTEND] plug-status-update missing required fields");
    return;
  }
  if (!isStr(p.status) || !PLUG_STATUSES.includes(p.status) || !isOptStr(p.slot_id)) return refuse("plug status", event);
  const teardown = p.stage === "teardown";
  const key = p.plug_key;
  const status = p.status;
  let where: "procedure" | "slots";
  if (p.scope === "all") where = "procedure";
  else if (p.scope === "each" && isStr(p.slot_id) && p.slot_id !== "") where = "slots";
  else return;
  const store = useRuntimeStore.getState();
  const maps = teardown ? store.execution.plugTeardown : store.execution.plugSetup;
  if (!maps[where][key]) {
    console.warn(`⚠️ Plug ${key} not in map yet, ignoring event`);
    return;
  }
  store.mutate((e) => {
    (teardown ? e.plugTeardown : e.plugSetup)[where][key] = { status, outcome: cellOutcome(status, teardown), error: null };
    if (teardown && status === "destructing" && e.plugSetup[where][key]) {
      e.plugSetup[where][key] = { status: "idle", outcome: "pass", error: null };
    }
  });
}

export async function handleCleanupComplete(
  payload: { execution_id: string },
  storeId: string | null,
  folder: () => string | null,
  cleanup: () => void,
  getter?: PhaseKeyGetter,
  reloadReports?: (folder: string) => Promise<void> | void,
): Promise<void> {
  const p = payload as unknown;
  if (!isObj(p) || !isStr(p.execution_id)) return refuse("clean-up event", payload);
  if (p.execution_id !== storeId && storeId !== "pending") return;
  const store = useRuntimeStore.getState();
  store.mutate((e) => {
    e.isRunning = false;
    e.isCleaningUp = false;
    if (storeId === "pending") e.execution_id = p.execution_id as string;
  });
  store.updateExpandedPhase(getter);
  const dir = folder();
  try {
    if (dir && p.execution_id && reloadReports) await reloadReports(dir);
  } finally {
    cleanup();
  }
}
