import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import type { ProcedureDefinition } from "../../bindings";

const errorToast = vi.fn();
vi.mock("../../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn() }) }));

const { useRuntimeStore, ALL_SLOTS } = await import("../runtimeStore");
const procedureModule = await import("../procedure/procedureStore");
const { useProcedureStore } = procedureModule;
const { useSheetStore } = await import("../sheetStore");
const handlers = await import("./runHandlers");
const { killRun, rerunLastUnit, runCurrentProcedure, startRun, stopRun } = await import("./run");
const { loadProcedure } = await import("./procedure");

const FILE = "/p/demo/procedure.yaml";
const DIR = "/p/demo";
const procedure = (extra: Partial<ProcedureDefinition> = {}): ProcedureDefinition => ({
  name: "Demo",
  version: "1.0.0",
  main: [
    { key: "b_phase", name: "B phase" },
    { key: "a_phase", name: "A phase" },
  ],
  ...extra,
});
const getter = () => new Map([["B phase", "b_phase"], ["A phase", "a_phase"]]);
const store = () => useRuntimeStore.getState();
const ex = () => store().execution;

const plan = (slots = ["slot_a"]) => ({
  phases: [
    { phase_key: "init", phase_name: "Init", stage_scope: "SetupAll" },
    { phase_key: "b_phase", phase_name: "B phase", stage_scope: "Main" },
    { phase_key: "a_phase", phase_name: "", stage_scope: "Main" },
  ],
  plugs_all: [{ plug_key: "psu", plug_name: "PSU", scope: "all" }],
  plugs_each: [{ plug_key: "dmm", plug_name: "DMM", scope: "each" }],
  slots,
  total_expected_jobs: 7,
});

const complete = (phase_key: string, slot_id: string | null, outcome: string, extra: object = {}) =>
  ({
    job_id: `${phase_key}-${slot_id}`,
    slot_id,
    phase_key,
    phase_name: phase_key,
    stage_scope: "Main",
    outcome,
    action: "",
    next_action: null,
    measurements: [],
    attachments: [],
    logs: [],
    resource_metrics: null,
    retry_count: 0,
    retry_limit: 0,
    started_at: "2026-01-01T00:00:00Z",
    completed_at: "2026-01-01T00:00:01Z",
    duration_ms: 1000,
    worker_id: 1,
    error: null,
    ...extra,
  }) as never;

let fake: FakeBackEnd;
const settle = () => vi.advanceTimersByTimeAsync(10);

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBackEnd();
  errorToast.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  store().cleanupExecutionListeners();
  store().clearExecutionState();
  store().updateExecution({ execution_id: null });
  useSheetStore.setState({ procedureOpen: false });
  useProcedureStore.setState({ procedures: {}, procedure_file: null, setUpFile: null });
  fake.writeConfig(FILE, procedure());
  fake.handlers.set("get_python_state", () => null);
});
afterEach(() => {
  store().cleanupExecutionListeners();
  vi.useRealTimers();
});

function startedRun(slots = ["slot_a"]) {
  store().clearExecutionState();
  store().updateExecution({ mode: "run", isRunning: true, execution_id: "run-1", slots: slots.map((key) => ({ key, name: key })) });
  handlers.applyExecutionPlan(plan(slots) as never);
}

describe("starting a run", () => {
  it.each([
    ["no worker count", procedure(), 8],
    ["a worker count of 3", procedure({ execution: { workers: 3 } }), 3],
  ])("a procedure with %s starts with that many workers", async (_, definition, workers) => {
    fake.handlers.set("execute_parallel_runs", () => "run-1");
    await startRun(FILE, DIR, definition);
    const call = fake.calls.find((c) => c.command === "execute_parallel_runs")!;
    expect(call.args).toMatchObject({ procedureFile: FILE, procedureDir: DIR, slots: ["slot_a"], workerCountOverride: workers, strategy: "phase_first", prefillUnits: null });
    expect(ex()).toMatchObject({ mode: "run", isRunning: true, execution_id: "run-1" });
  });

  it("subscribes before the start, so events sent during the call are all taken", async () => {
    fake.handlers.set("execute_parallel_runs", () => {
      fake.emit("execution-plan-event", plan());
      fake.emit("job-complete-event-wrapper", complete("b_phase", "slot_a", "pass"));
      return "run-1";
    });
    await startRun(FILE, DIR, procedure());
    // Job events go into the store with the next display frame.
    await vi.advanceTimersByTimeAsync(20);
    expect(ex().phases.b_phase!.slots.slot_a).toBe("pass");
    expect(ex().stats.total_jobs).toBe(7);
  });

  it("plug log lines of one frame reach the store with its job events, as one update, in order", async () => {
    fake.handlers.set("execute_parallel_runs", () => "run-1");
    await startRun(FILE, DIR, procedure());
    fake.emit("execution-plan-event", plan());
    let updates = 0;
    const unsubscribe = useRuntimeStore.subscribe(() => void updates++);
    for (const message of ["one", "two", "three"]) fake.emit("plug-log-event", { plug_key: "psu", plug_name: "PSU", level: "info", message, slot_id: "" });
    fake.emit("job-complete-event-wrapper", complete("b_phase", "slot_a", "pass"));
    expect(ex().plugLogs).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    unsubscribe();
    expect(updates).toBe(1);
    expect(ex().plugLogs.map((l) => [l.message, l.plugKey, l.slotId])).toEqual([
      ["one", "psu", undefined],
      ["two", "psu", undefined],
      ["three", "psu", undefined],
    ]);
    expect(ex().phases.b_phase!.slots.slot_a).toBe("pass");
  });

  it("the statistics of one frame: the latest is the store's, and the next frame's is written again", async () => {
    fake.handlers.set("execute_parallel_runs", () => "run-1");
    await startRun(FILE, DIR, procedure());
    fake.emit("execution-plan-event", plan());
    const stats = (completed_jobs: number) => ({ total_jobs: 7, completed_jobs, start_time: "2026-01-01T00:00:00Z", end_time: null });
    for (const done of [1, 2, 3]) {
      fake.emit("execution-stats-event", stats(done));
      fake.emit("job-complete-event-wrapper", complete(done === 2 ? "a_phase" : "b_phase", "slot_a", "pass"));
    }
    await vi.advanceTimersByTimeAsync(20);
    expect(ex().stats).toMatchObject(stats(3));
    expect(ex().phases.a_phase!.slots.slot_a).toBe("pass");
    fake.emit("execution-stats-event", stats(4));
    await vi.advanceTimersByTimeAsync(20);
    expect(ex().stats.completed_jobs).toBe(4);
  });

  it("a refusal naming validation opens the procedure sheet without a toast; another error toasts; both drop the subscriptions", async () => {
    useProcedureStore.setState({ procedure_file: FILE });
    fake.handlers.set("execute_parallel_runs", () => {
      throw new Error("Slot validation failed: slot 'shared' is reserved");
    });
    await startRun(FILE, DIR, procedure());
    expect(useSheetStore.getState().procedureOpen).toBe(true);
    expect(errorToast).not.toHaveBeenCalled();
    expect(ex()).toMatchObject({ mode: "run", isRunning: false, eventListeners: [] });

    fake.handlers.set("execute_parallel_runs", () => {
      throw new Error("worker pool exploded");
    });
    await startRun(FILE, DIR, procedure());
    expect(errorToast).toHaveBeenCalledWith("Failed to start execution", { description: "worker pool exploded", duration: 10_000 });
    expect(ex()).toMatchObject({ mode: "run", isRunning: false, eventListeners: [] });
    // A plan arriving now finds nobody listening.
    fake.emit("execution-plan-event", plan());
    expect(ex().phases).toEqual({});
  });

  it("stop while starting sends pending; the clean-up event with the real id ends the run", async () => {
    let finish!: (id: string) => void;
    fake.handlers.set("execute_parallel_runs", () => new Promise<string>((resolve) => (finish = resolve)));
    fake.handlers.set("stop_execution", () => null);
    const started = startRun(FILE, DIR, procedure());
    await settle();
    expect(ex().execution_id).toBe("pending");
    await stopRun();
    expect(fake.calls.find((c) => c.command === "stop_execution")!.args).toEqual({ executionId: "pending" });
    expect(ex().isRunning).toBe(true);
    fake.emit("orchestrator-cleanup-complete-event", { execution_id: "run-9" });
    await settle();
    expect(ex()).toMatchObject({ isRunning: false, isCleaningUp: false, execution_id: "run-9", eventListeners: [] });
    finish("run-9");
    await started;
    expect(ex().execution_id).toBe("run-9");
  });

  it("run again prefills the complete slots only", async () => {
    useProcedureStore.setState({ procedure_file: FILE });
    await loadProcedure(FILE);
    fake.handlers.set("execute_parallel_runs", () => "run-2");
    store().setSlotUnitInput("slot_a", { status: "complete", serial_number: "SN1", part_number: "PN", revision_number: "", sub_units: { bat: "B1" } });
    store().setSlotUnitInput("slot_b", { status: "prompting", serial_number: "SN2" });
    await rerunLastUnit();
    const call = fake.calls.find((c) => c.command === "execute_parallel_runs")!;
    expect(call.args.prefillUnits).toEqual({ slot_a: { serial_number: "SN1", part_number: "PN", "sub_unit:bat": "B1" } });
  });
});

describe("the run button", () => {
  const current = (isDirty: boolean) => {
    const { createInitialProcedureState } = procedureModule;
    useProcedureStore.setState({
      procedure_file: FILE,
      procedures: { [FILE]: { ...createInitialProcedureState(FILE, DIR), hasLoaded: true, config: procedure(), isDirty } },
    });
  };

  it("starts only after the pending save; a refused save starts nothing", async () => {
    fake.handlers.set("execute_parallel_runs", () => "run-1");
    fake.handlers.set("save_yaml_config", () => {
      throw new Error("disk full");
    });
    current(true);
    await runCurrentProcedure();
    expect(fake.calls.map((c) => c.command)).toContain("save_yaml_config");
    expect(fake.calls.some((c) => c.command === "execute_parallel_runs")).toBe(false);
    expect(ex().isRunning).toBe(false);

    fake.handlers.set("save_yaml_config", (a) => fake.files.set(a.procedureFile, a.configJson) && "ok");
    await runCurrentProcedure();
    const saved = fake.calls.findLastIndex((c) => c.command === "save_yaml_config");
    const started = fake.calls.findIndex((c) => c.command === "execute_parallel_runs");
    expect(started).toBeGreaterThan(saved);
    expect(ex()).toMatchObject({ isRunning: true, execution_id: "run-1" });
  });

  it("asked again while its start is under way, from any gesture, starts one run", async () => {
    fake.handlers.set("execute_parallel_runs", () => "run-1");
    current(false);
    await Promise.all([runCurrentProcedure(), runCurrentProcedure(), rerunLastUnit()]);
    expect(fake.count("execute_parallel_runs")).toBe(1);
    expect(ex()).toMatchObject({ isRunning: true, execution_id: "run-1" });
  });
});

describe("the run's end", () => {
  it("a report that could not be written goes into the run log and a toast, with its reason", async () => {
    fake.handlers.set("execute_parallel_runs", () => "run-1");
    await startRun(FILE, DIR, procedure());
    const why = "Failed to write report: cannot write /p/demo/reports/r/report.json: No space left on device";
    fake.emit("execution-complete-event", { total_jobs: 1, run_outcome: "error", run_dir: null, report_errors: { slot_a: why } });
    await settle();
    expect(ex().logs.filter((l) => l.level === "error").map((l) => l.message)).toEqual([
      `The report of slot slot_a could not be written: ${why}`,
    ]);
    expect(errorToast).toHaveBeenCalledWith("Report not written", { description: why, duration: Infinity });
    expect(ex().isCleaningUp).toBe(true);
  });
});

describe("stop and kill", () => {
  it("stop marks running slots stopping and logs; kill failure toasts; neither ends the run", async () => {
    startedRun();
    handlers.handleJobProgress({ phase_key: "b_phase", slot_id: "slot_a", status: "running", retry_count: 0 } as never, getter);
    store().setSlotUnitInput("slot_a", { status: "prompting" });
    fake.handlers.set("stop_execution", () => null);
    await stopRun();
    expect(ex().phases.b_phase!.slots.slot_a).toBe("stopping");
    expect(ex().unitInputs).toEqual({});
    expect(ex().logs.at(-1)).toMatchObject({ level: "warning", message: "Run stopped by user" });
    fake.handlers.set("kill_execution", () => {
      throw new Error("no such run");
    });
    await killRun();
    expect(errorToast).toHaveBeenCalledWith("Failed to kill execution", { description: "no such run" });
    expect(ex().isRunning).toBe(true);
  });

  it("without an id nothing is sent", async () => {
    await stopRun();
    expect(fake.count("stop_execution")).toBe(0);
  });
});

describe("run events", () => {
  it("the plan fills phases, once-for-all slots and plug cells; a per-slot plug is keyed by plug and slot", () => {
    startedRun(["slot_a", "slot_b"]);
    expect(ex().phases.init!.slots).toEqual({ [ALL_SLOTS]: "pending" });
    expect(ex().phases.a_phase).toMatchObject({ name: "a_phase", status: "pending", slots: { slot_a: "pending", slot_b: "pending" } });
    expect(Object.keys(ex().plugSetup.slots)).toEqual(["dmm_slot_a", "dmm_slot_b"]);
    expect(ex().plugTeardown.procedure.psu).toEqual({ status: "idle", outcome: "pending", error: null });
  });

  it("plug statuses: before the plan ignored; set-up idle pending, tear-down idle pass, destructing resets set-up", () => {
    const status = (stage: string, value: string, extra: object = {}) =>
      handlers.handlePlugStatusUpdate({ plug_key: "psu", plug_name: "PSU", scope: "all", slot_id: null, stage, status: value, ...extra } as never);
    store().updateExecution({ mode: "run" });
    status("setup", "active");
    expect(ex().plugSetup.procedure).toEqual({});
    startedRun();
    status("setup", "active");
    expect(ex().plugSetup.procedure.psu!.outcome).toBe("pass");
    status("setup", "idle");
    expect(ex().plugSetup.procedure.psu!.outcome).toBe("pending");
    status("teardown", "idle");
    expect(ex().plugTeardown.procedure.psu!.outcome).toBe("pass");
    status("setup", "error");
    status("teardown", "destructing");
    expect(ex().plugTeardown.procedure.psu!.outcome).toBe("running");
    expect(ex().plugSetup.procedure.psu).toEqual({ status: "idle", outcome: "pass", error: null });
    handlers.handlePlugStatusUpdate({ plug_key: "dmm_slot_a", scope: "each", slot_id: "slot_a", stage: "setup", status: "initializing" } as never);
    expect(ex().plugSetup.slots.dmm_slot_a!.outcome).toBe("running");
  });

  it("every completion of a retried job adds an attempt; the phase completes when no slot is running or pending, stopping counted as done", () => {
    startedRun(["slot_a", "slot_b"]);
    handlers.handleJobComplete(complete("b_phase", "slot_a", "retry", { retry_count: 0 }), getter, ["slot_a", "slot_b"]);
    handlers.handleJobComplete(complete("b_phase", "slot_a", "pass", { retry_count: 1, measurements: [{ name: "v", value: 1 }] }), getter, ["slot_a", "slot_b"]);
    const phase = ex().phases.b_phase!;
    expect(phase.retryAttempts!.slot_a!.map((a) => [a.attemptNumber, a.outcome])).toEqual([[1, "retry"], [2, "pass"]]);
    expect(phase.measurements!.slot_a!.v).toMatchObject({ name: "v" });
    expect(phase.status).toBe("pending");
    handlers.handleJobProgress({ phase_key: "b_phase", slot_id: "slot_b", status: "stopping" } as never, getter);
    handlers.handleJobComplete(complete("b_phase", "slot_a", "pass", { retry_count: 2 }), getter, ["slot_a", "slot_b"]);
    expect(ex().phases.b_phase!.status).toBe("completed");
  });

  it("a clean-up event for another run changes nothing; for this run it ends and opens the first failed phase by key", async () => {
    startedRun();
    handlers.handleJobComplete(complete("b_phase", "slot_a", "fail"), getter, ["slot_a"]);
    handlers.handleJobComplete(complete("a_phase", "slot_a", "error"), getter, ["slot_a"]);
    const cleanup = vi.fn();
    await handlers.handleCleanupComplete({ execution_id: "other" }, "run-1", () => DIR, cleanup, getter);
    expect(ex().isRunning).toBe(true);
    expect(cleanup).not.toHaveBeenCalled();
    await handlers.handleCleanupComplete({ execution_id: "run-1" }, "run-1", () => DIR, cleanup, getter);
    expect(ex()).toMatchObject({ isRunning: false, expandedPhaseId: "a_phase", autoExpandReason: "error" });
    expect(cleanup).toHaveBeenCalledOnce();
  });

  it("bad records are ignored and the store stays usable", () => {
    startedRun();
    const before = ex();
    const bad: [string, () => void][] = [
      ["plan without phases", () => handlers.applyExecutionPlan({ slots: ["slot_a"] } as never)],
      ["plan with a numeric slot", () => handlers.applyExecutionPlan({ phases: [], slots: [1] } as never)],
      ["progress without phase", () => handlers.handleJobProgress({ status: "running" } as never, getter)],
      ["progress with a numeric slot", () => handlers.handleJobProgress({ phase_key: "b_phase", slot_id: 3, status: "running" } as never, getter)],
      ["progress with an unknown outcome", () => handlers.handleJobProgress({ phase_key: "b_phase", slot_id: "slot_a", status: "x", outcome: "great" } as never, getter)],
      ["completion with an unknown outcome", () => handlers.handleJobComplete(complete("b_phase", "slot_a", "splendid"), getter, ["slot_a"])],
      ["completion for a phase outside the plan", () => handlers.handleJobComplete(complete("ghost", "slot_a", "pass"), getter, ["slot_a"])],
      ["completion as a string", () => handlers.handleJobComplete("nonsense" as never, getter, ["slot_a"])],
      ["plug status without key", () => handlers.handlePlugStatusUpdate({ scope: "all", status: "active" } as never)],
      ["plug status with an unknown status", () => handlers.handlePlugStatusUpdate({ plug_key: "psu", scope: "all", status: "melted", stage: "setup" } as never)],
      ["plug status for a plug not planned", () => handlers.handlePlugStatusUpdate({ plug_key: "ghost", scope: "all", status: "active", stage: "setup" } as never)],
      ["null", () => handlers.applyExecutionPlan(null as never)],
    ];
    for (const [name, send] of bad) {
      expect(send, name).not.toThrow();
      expect(ex(), name).toBe(before);
    }
    handlers.handleJobComplete(complete("b_phase", "slot_a", "pass"), getter, ["slot_a"]);
    expect(ex().phases.b_phase!.slots.slot_a).toBe("pass");
  });

  it("a progress record for a phase the plan did not name makes an idle-born phase", () => {
    startedRun();
    handlers.handleJobProgress({ phase_key: "extra", slot_id: "slot_a", status: "running", retry_count: 0 } as never, getter);
    expect(ex().phases.extra).toMatchObject({ name: "extra", status: "running", slots: { slot_a: "running" } });
  });
});
