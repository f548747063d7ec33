// The shapes of a run as the run store holds it, and their starting values:
// shared by the run store, the run flows and the run view.

import type { ExecutionStats, ExecutionStrategy, Measurement, ResourceMetrics, SlotConfig, UiRequestEvent } from "../../bindings";
import type { UnlistenFn } from "../../shell";
import type { FormComponent, ShownValue } from "../../lib/prompts/values";

export type ExecutionMode = "edit" | "run";
export type Selection = { type: "phase" | "plug"; id: string } | null;

// The slot key of a phase that runs once for all slots.
export const ALL_SLOTS = "*";

export type SlotState = "pending" | "running" | "stopping" | "pass" | "fail" | "error" | "timeout" | "stop" | "skip" | "retry";
export const OUTCOMES: readonly string[] = ["pass", "fail", "error", "timeout", "stop", "skip", "retry"];

export type JobStats = {
  job_id?: string;
  started_at?: string;
  completed_at?: string;
  duration_ms?: number;
  worker_id?: number;
  retry_count?: number;
  retry_limit?: number;
  resource_metrics?: ResourceMetrics | null;
  next_action?: string | null;
};

export type Attempt = {
  attemptNumber: number;
  outcome: string;
  error: string | null;
  measurements: Record<string, Measurement> | null;
  attachments: string[];
  jobStats: Omit<JobStats, "next_action">;
  logs: unknown[];
};

export type PhaseEntry = {
  name: string;
  status: "pending" | "idle" | "running" | "completed";
  slots: Record<string, SlotState>;
  jobStats: Record<string, JobStats>;
  times?: { start: Date } | { end: Date };
  measurements?: Record<string, Record<string, Measurement>>;
  attachments?: Record<string, string[]>;
  error?: string;
  retryAttempts?: Record<string, Attempt[]>;
};

export type RunLogEntry = { timestamp: Date; level: string; message: string; phaseId?: string; slotId?: string; jobId?: string };
export type PlugLogEntry = { id: string; timestamp: Date; level: string; message: string; plugKey: string; plugName: string; slotId?: string };

export type PlugCellOutcome = "pending" | "running" | "pass" | "error" | "skip";
export type PlugCell = { status: string; outcome: PlugCellOutcome; error: null };
export type PlugMaps = { procedure: Record<string, PlugCell>; slots: Record<string, PlugCell> };

export type UnitInput = {
  status: "pending" | "prompting" | "complete";
  outcome: "pending" | "running" | "pass";
  serial_number: string | null;
  part_number: string | null;
  revision_number: string | null;
  batch_number: string | null;
  sub_units: Record<string, string> | null;
};
export const PENDING_UNIT: UnitInput = {
  status: "pending",
  outcome: "pending",
  serial_number: null,
  part_number: null,
  revision_number: null,
  batch_number: null,
  sub_units: null,
};

export type UiRequest = {
  request_id: string;
  job_id: string;
  pipe_path: string;
  config: UiRequestEvent["config"];
  phase_key: string;
  slot_id?: string;
  data: { components: FormComponent[] };
  status: "pending";
  requires_input: boolean;
};

// What the operator answered to one request, kept for the finished attempt
// (one job id per attempt): the form as it was drawn and the value each
// component showed when it was sent.
export type UiAnswer = {
  job_id: string;
  phase_key: string;
  slot_id?: string;
  components: FormComponent[];
  values: Record<string, ShownValue>;
};

export type ExecutionRecord = {
  mode: ExecutionMode;
  isRunning: boolean;
  isCleaningUp: boolean;
  execution_id: string | null;
  phases: Record<string, PhaseEntry>;
  logs: RunLogEntry[];
  plugLogs: PlugLogEntry[];
  slots: SlotConfig[];
  workers: number;
  strategy: ExecutionStrategy;
  plugSetup: PlugMaps;
  plugTeardown: PlugMaps;
  unitInputs: Record<string, UnitInput>;
  stats: ExecutionStats;
  uiRequests: UiRequest[];
  uiInputs: Record<string, Record<string, unknown>>;
  // What the operator submitted, by job id (one per attempt).
  uiAnswers: Record<string, UiAnswer>;
  expandedPhaseId?: string;
  expansionSource?: "auto" | "manual";
  autoExpandReason?: "user-input" | "error";
  manuallyFocusedPhaseId?: string;
  manuallyFocusedSlotId?: string;
  expandedSlotId?: string;
  userInputQueue: string[];
  expandedPlugKey: string | null;
  selection: Selection;
  eventListeners: UnlistenFn[];
  globalListeners: UnlistenFn[] | null;
};

export const DEFAULT_SLOTS: SlotConfig[] = [{ key: "slot_a", name: "SLOT_A" }];
export const DEFAULT_WORKERS = 8;
export const DEFAULT_STRATEGY: ExecutionStrategy = "phase_first";
export const LOG_LIMIT = 1000;

// Builds, from the loaded procedure, the map of main phase names to keys.
export type PhaseKeyGetter = () => Map<string, string>;

export function emptyStats(): ExecutionStats {
  return {
    total_jobs: 0,
    completed_jobs: 0,
    failed_jobs: 0,
    running_jobs: 0,
    queued_jobs: 0,
    workers_busy: 0,
    workers_total: 0,
    run_outcome: null,
    run_dir: null,
    run_id: null,
    slot_outcomes: {},
    slot_run_ids: {},
    start_time: null,
    end_time: null,
    report_errors: {},
  };
}
