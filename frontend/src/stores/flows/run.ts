// A run's lifecycle: starting, repeating, stopping and killing it, its event
// subscriptions and their removal, and leaving the run view. The run ends
// for the page only on its clean-up event.

import type { ProcedureDefinition } from "../../bindings";
import { setupExecutionEventListeners } from "../../eventListeners";
import { errorToast } from "../../lib/errorToast";
import { errorText } from "../../lib/settingsStore";
import { t } from "../../i18n/translate";
import { buildPhaseNameToIdMap } from "../procedure/phases";
import { selectCurrentProcedureState, useProcedureStore } from "../procedure/procedureStore";
import { usePythonEnvironmentStore } from "../pythonEnvironmentStore";
import { useReportsStore } from "../reportsStore";
import { useSheetStore } from "../sheetStore";
import { DEFAULT_WORKERS, emptyStats, useRuntimeStore, type ExecutionRecord, type PhaseKeyGetter } from "../runtimeStore";
import { applyUiUpdate, requestEntry } from "../run/uiRequests";
import { killExecutionRun, startExecutionRun, stopExecutionRun } from "../run/runService";
import { applyExecutionPlan, handleCleanupComplete, handleJobComplete, handleJobProgress } from "./runHandlers";
import { loadProcedure } from "./procedure";
import { flushPendingSave } from "./save";

// The reports list reloads after a run, bypassing its cache.
const reloadReports = (folder: string) => useReportsStore.getState().loadRuns(folder, false);

// A report that could not be written (a full disk, say) ends the run in an
// error: each one goes into the run log and a toast that stays until it is
// closed, with the system's text.
export function showReportErrors(stats: unknown): void {
  if (typeof stats !== "object" || stats === null) return;
  const errors = (stats as { report_errors?: unknown }).report_errors;
  if (typeof errors !== "object" || errors === null) return;
  for (const [slot, error] of Object.entries(errors)) {
    if (typeof error !== "string") continue;
    runtime().addLog("error", t("StudioStoreErrors", "reportNotWritten", { slot, error }));
    errorToast(t("StudioStoreErrors", "reportNotWrittenTitle"), { description: error, duration: Infinity });
  }
}

function phaseKeyGetter(file: string): PhaseKeyGetter {
  return () => buildPhaseNameToIdMap(useProcedureStore.getState().procedures[file]?.config ?? null);
}

const runtime = () => useRuntimeStore.getState();

// Job events, the statistics sent with them and plug log lines arrive by the
// thousand a second: those of one display frame go into the store as one update. Any other run event first applies the
// queued ones, so the order of events is kept.
// Without display frames (a hidden window, tests without a page) a timer
// stands in, and a long queue is applied at once.
const QUEUE_LIMIT = 500;
const hasFrames = typeof requestAnimationFrame === "function";
let queued: (() => void)[] = [];
let pending: number | ReturnType<typeof setTimeout> | null = null;
// The latest statistics, written by one queued change however many came.
let latestStats: object = {};
let statsQueued = false;
const applyLatestStats = () => runtime().mutate((e) => void Object.assign(e.stats, latestStats));
function flushJobEvents(): void {
  if (pending !== null) {
    if (hasFrames) cancelAnimationFrame(pending as number);
    else clearTimeout(pending as ReturnType<typeof setTimeout>);
  }
  pending = null;
  const work = queued;
  queued = [];
  statsQueued = false;
  if (work.length > 0) runtime().batch(() => work.forEach((apply) => apply()));
}
function queueJobEvent(apply: () => void): void {
  queued.push(apply);
  if (queued.length >= QUEUE_LIMIT) flushJobEvents();
  else if (pending === null) pending = hasFrames ? requestAnimationFrame(flushJobEvents) : setTimeout(flushJobEvents, 16);
}
function queueStats(stats: object): void {
  latestStats = stats;
  if (statsQueued) return;
  statsQueued = true;
  queueJobEvent(applyLatestStats);
}
const afterQueued =
  <A extends unknown[]>(handler: (...args: A) => void) =>
  (...args: A) => {
    flushJobEvents();
    handler(...args);
  };

export async function setupExecutionListeners(file: string): Promise<void> {
  runtime().cleanupExecutionListeners();
  const getter = phaseKeyGetter(file);
  const listeners = await setupExecutionEventListeners({
    // The statistics come with each job: they join the job events' queue,
    // where each is a whole snapshot, so only the latest of one frame is
    // written.
    onExecutionProgress: (stats) => {
      if (typeof stats === "object" && stats !== null) queueStats(stats);
    },
    onExecutionPlan: afterQueued(applyExecutionPlan),
    onJobProgress: (progress) => queueJobEvent(() => handleJobProgress(progress, getter)),
    onJobComplete: (record) => queueJobEvent(() => handleJobComplete(record, getter, runtime().getTestSlots())),
    onExecutionComplete: afterQueued((stats) => {
      showReportErrors(stats);
      runtime().updateExecution({ isCleaningUp: true });
    }),
    onPlugLog: (log) => {
      if (typeof log !== "object" || log === null || typeof log.plug_key !== "string") return;
      const entry = {
        timestamp: new Date(),
        level: String(log.level ?? "info"),
        message: String(log.message ?? ""),
        plugKey: log.plug_key,
        plugName: String(log.plug_name ?? log.plug_key),
        slotId: typeof log.slot_id === "string" && log.slot_id !== "" ? log.slot_id : undefined,
      };
      queueJobEvent(() => runtime().addPlugLog(entry));
    },
    onUIRequest: afterQueued((payload) => {
      const request = requestEntry(payload);
      if (request) runtime().addUIRequest(request);
      else console.warn("Ignored UI request with missing or wrong fields:", payload);
    }),
    onUIUpdate: afterQueued((update) => applyUiUpdate(update, runtime())),
    onCleanupComplete: afterQueued((payload) =>
      void handleCleanupComplete(
        payload,
        runtime().getExecutionId(),
        () => selectCurrentProcedureState(useProcedureStore.getState())?.procedure_dir ?? null,
        () => runtime().cleanupExecutionListeners(),
        getter,
        reloadReports,
      ),
    ),
  });
  runtime().updateExecution({ eventListeners: listeners });
}

export async function startRun(
  file: string,
  dir: string,
  procedure: ProcedureDefinition,
  slotKeys?: string[],
  prefill?: Record<string, Record<string, string>>,
): Promise<void> {
  const keys = slotKeys ?? runtime().getTestSlots();
  runtime().clearExecutionState();
  const execution = procedure.execution;
  const settings: Partial<Pick<ExecutionRecord, "workers" | "strategy" | "slots">> = {};
  if (execution?.workers !== undefined && execution.workers !== null) settings.workers = execution.workers;
  if (execution?.strategy) settings.strategy = execution.strategy;
  if (execution?.slots && execution.slots.length > 0) settings.slots = execution.slots;
  runtime().updateExecution({
    ...settings,
    mode: "run",
    isRunning: true,
    isCleaningUp: false,
    execution_id: "pending",
    phases: {},
    logs: [],
    uiRequests: [],
    uiInputs: {},
    plugSetup: { procedure: {}, slots: {} },
    plugTeardown: { procedure: {}, slots: {} },
    stats: emptyStats(),
  });
  await setupExecutionListeners(file);
  const result = await startExecutionRun({
    procedure_file: file,
    procedure_dir: dir,
    slots: keys,
    workers: execution?.workers ?? DEFAULT_WORKERS,
    strategy: runtime().getStrategy(),
    prefillUnits: prefill ?? null,
  });
  if (result.success) {
    // The clean-up event may already have ended the run under "pending".
    const id = runtime().getExecutionId();
    if (id === "pending") runtime().updateExecution({ execution_id: result.execution_id });
    setTimeout(() => {
      usePythonEnvironmentStore
        .getState()
        .loadState(dir)
        .catch((error: unknown) => console.error("Background Python state check failed:", error));
    }, 1000);
    return;
  }
  // No run exists: its subscriptions go with it; the run view stays.
  runtime().updateExecution({ isRunning: false });
  runtime().cleanupExecutionListeners();
  if (result.error.isValidationError) {
    await loadProcedure(file, true).catch(() => undefined);
    useSheetStore.getState().setProcedureOpen(true);
    return;
  }
  errorToast(t("StudioStoreErrors", "failedToStartExecution"), { description: result.error.message, duration: 10_000 });
}

// One start at a time, whichever gesture asks (the buttons, their chords,
// the palette): from the first ask until that start has ended (the run
// store holds the run, or the start failed), another ask joins it and
// starts nothing. A run started over one still starting would take its
// place in the store while the back end runs both, and the first one's end
// would never show.
let starting: Promise<void> | null = null;
function startOnce(start: () => Promise<void>): Promise<void> {
  starting ??= start().finally(() => (starting = null));
  return starting;
}

export const rerunLastUnit = (): Promise<void> => startOnce(rerunLast);

async function rerunLast(): Promise<void> {
  const entry = selectCurrentProcedureState(useProcedureStore.getState());
  if (!entry?.config || !entry.hasLoaded) return;
  const prefill: Record<string, Record<string, string>> = {};
  for (const [slot, unit] of Object.entries(runtime().execution.unitInputs)) {
    if (unit.status !== "complete") continue;
    const record: Record<string, string> = {};
    for (const field of ["serial_number", "part_number", "revision_number", "batch_number"] as const) {
      const value = unit[field];
      if (value) record[field] = value;
    }
    for (const [key, serial] of Object.entries(unit.sub_units ?? {})) record[`sub_unit:${key}`] = serial;
    prefill[slot] = record;
  }
  await startRun(entry.procedure_file, entry.procedure_dir, entry.config, undefined, prefill);
}

export const stopRun = () => endRun("stop");
export const killRun = () => endRun("kill");

// A stop or kill asks for the end; "pending" cancels a run still starting.
async function endRun(kind: "stop" | "kill"): Promise<void> {
  const id = runtime().getExecutionId();
  if (!id) return;
  flushJobEvents();
  runtime().mutate((e) => {
    e.uiRequests = [];
    e.uiInputs = {};
    if (Object.values(e.unitInputs).some((u) => u.status === "prompting")) e.unitInputs = {};
    if (kind === "stop") {
      for (const phase of Object.values(e.phases)) {
        for (const slot of Object.keys(phase.slots)) if (phase.slots[slot] === "running") phase.slots[slot] = "stopping";
      }
    }
  });
  try {
    if (kind === "stop") await stopExecutionRun(id);
    else await killExecutionRun(id);
    if (kind === "stop") runtime().addLog("warning", "Run stopped by user");
    else runtime().addLog("error", "Run killed by user");
  } catch (error) {
    const title = kind === "stop" ? "failedToStopExecution" : "failedToKillExecution";
    errorToast(t("StudioStoreErrors", title), { description: errorText(error) });
  }
}

// Run of the open procedure (the Run button, its chord and the palette):
// the editor's pending save is written first; a save that fails keeps the
// run from starting (its toast stands), so the back end never runs the file
// as it was before the edit.
export const runCurrentProcedure = (): Promise<void> => startOnce(runCurrent);

async function runCurrent(): Promise<void> {
  try {
    await flushPendingSave();
  } catch {
    return;
  }
  const entry = selectCurrentProcedureState(useProcedureStore.getState());
  if (!entry?.config) {
    console.error("Procedure state not found");
    return;
  }
  await startRun(entry.procedure_file, entry.procedure_dir, entry.config);
}

// Back to the editor: the run's subscriptions go with the run view.
export function leaveRunMode(): void {
  runtime().setExecutionMode("edit");
  runtime().cleanupExecutionListeners();
}
