import { afterEach, describe, expect, it, vi } from "vitest";

import { commands, events } from "./bindings";
import { cleanupEventListeners, setupExecutionEventListeners, setupGlobalEventListeners } from "./eventListeners";
import { setShellTransport, type ShellEvent, type ShellTransport } from "./shell";

function mockShell() {
  const listened: string[] = [];
  const handlers = new Map<string, (event: ShellEvent<unknown>) => void>();
  const transport = {
    invoke: vi.fn(async (_command: string, _args?: Record<string, unknown>): Promise<unknown> => null),
    listen: vi.fn(async (event: string, handler: (event: ShellEvent<unknown>) => void) => {
      listened.push(event);
      handlers.set(event, handler);
      return vi.fn();
    }),
    once: vi.fn(async () => vi.fn()),
    emit: vi.fn(async () => {}),
  } satisfies ShellTransport;
  setShellTransport(transport);
  return { transport, listened, handlers };
}

afterEach(() => setShellTransport(null));

describe("commands", () => {
  it("invokes with the table's keys in positional order", async () => {
    const { transport } = mockShell();
    await commands.getReport("/proc", "run-1");
    await commands.markReportUploaded("/proc", "run-1", "dash-9");
    await commands.computeRelativePath("/a", "/a/b.py");
    await commands.submitUnitInput("e1", "slot-1", { serial_number: "SN1" });
    expect(transport.invoke.mock.calls).toEqual([
      ["get_report", { procedureDir: "/proc", runDir: "run-1" }],
      ["mark_report_uploaded", { procedureDir: "/proc", runDir: "run-1", dashboardRunId: "dash-9" }],
      ["compute_relative_path", { fromDir: "/a", toFile: "/a/b.py" }],
      ["submit_unit_input", { executionId: "e1", slotId: "slot-1", unitData: { serial_number: "SN1" } }],
    ]);
  });

  it("passes no argument object to loadEditorSettings", async () => {
    const { transport } = mockShell();
    await commands.loadEditorSettings();
    expect(transport.invoke.mock.calls).toEqual([["load_editor_settings"]]);
  });

  it("sends null and absent optional arguments as given", async () => {
    const { transport } = mockShell();
    await commands.executeParallelRuns("/p/procedure.yaml", "/p", ["a"], null, null, null);
    await commands.executeParallelRuns("/p/procedure.yaml", "/p", ["a"]);
    await commands.submitNativeUiResponse("r1", { ok: { bool_val: true } });
    expect(transport.invoke.mock.calls).toEqual([
      [
        "execute_parallel_runs",
        {
          procedureFile: "/p/procedure.yaml",
          procedureDir: "/p",
          slots: ["a"],
          workerCountOverride: null,
          strategy: null,
          prefillUnits: null,
        },
      ],
      [
        "execute_parallel_runs",
        {
          procedureFile: "/p/procedure.yaml",
          procedureDir: "/p",
          slots: ["a"],
          workerCountOverride: undefined,
          strategy: undefined,
          prefillUnits: undefined,
        },
      ],
      ["submit_native_ui_response", { requestId: "r1", values: { ok: { bool_val: true } }, boundMeasurements: undefined }],
    ]);
  });

  it("resolves with the value unparsed and rejects with the error unchanged", async () => {
    const { transport } = mockShell();
    transport.invoke.mockResolvedValueOnce('{"runs":[]}');
    await expect(commands.listReports("/p")).resolves.toBe('{"runs":[]}');
    const error = { code: "file-not-found", message: "File not found: /x.yaml" };
    transport.invoke.mockRejectedValueOnce(error);
    await expect(commands.loadProcedure("/x.yaml")).rejects.toBe(error);
    transport.invoke.mockRejectedValueOnce("Execution not found: e9");
    await expect(commands.stopExecution("e9")).rejects.toBe("Execution not found: e9");
    expect(transport.invoke).toHaveBeenCalledTimes(3);
  });

  it("offers one function per command", () => {
    expect(Object.keys(commands)).toHaveLength(34);
    expect(Object.keys(events)).toHaveLength(20);
  });
});

describe("events", () => {
  it("listens, once, emits and binds to a window under the event name", async () => {
    const { transport } = mockShell();
    const handler = () => {};
    await events.jobProgressEvent.listen(handler);
    await events.yamlFileChangedEvent.once(handler);
    await events.yamlFileDeletedEvent.emit("/p.yaml");
    await events.uiUpdateEvent({ label: "main" }).listen(handler);
    expect(transport.listen.mock.calls[0]?.slice(0, 1)).toEqual(["job-progress-event"]);
    expect(transport.once.mock.calls[0]).toEqual(["yaml-file-changed-event", handler, undefined]);
    expect(transport.emit.mock.calls[0]).toEqual(["yaml-file-deleted-event", "/p.yaml", undefined]);
    expect(transport.listen.mock.calls[1]?.[0]).toBe("ui-update-event");
    expect(transport.listen.mock.calls[1]?.[2]).toEqual({ label: "main" });
  });
});

describe("subscription helpers", () => {
  it("subscribe the run's events in order, only the callbacks given", async () => {
    const { listened, handlers } = mockShell();
    const onJobProgress = vi.fn();
    const cb = () => {};
    const unlisten = await setupExecutionEventListeners({
      onCleanupComplete: cb,
      onUIUpdate: cb,
      onUIRequest: cb,
      onPlugLog: cb,
      onExecutionComplete: cb,
      onJobComplete: cb,
      onJobProgress,
      onExecutionPlan: cb,
      onExecutionProgress: cb,
    });
    expect(listened).toEqual([
      "execution-stats-event",
      "execution-plan-event",
      "job-progress-event",
      "job-complete-event-wrapper",
      "execution-complete-event",
      "plug-log-event",
      "ui-request-event",
      "ui-update-event",
      "orchestrator-cleanup-complete-event",
    ]);
    expect(unlisten).toHaveLength(9);
    handlers.get("job-progress-event")?.({ event: "job-progress-event", payload: { slot_id: "a" } });
    expect(onJobProgress).toHaveBeenCalledWith({ slot_id: "a" });
    cleanupEventListeners(unlisten);
    for (const u of unlisten) expect(u).toHaveBeenCalledTimes(1);
  });

  it("subscribe the procedure's events in order", async () => {
    const { listened } = mockShell();
    const cb = () => {};
    await setupGlobalEventListeners({ onPlugStatusUpdate: cb, onYamlFileChanged: cb, onYamlFileDeleted: cb });
    expect(listened).toEqual(["yaml-file-changed-event", "yaml-file-deleted-event", "plug-status-update-event"]);
    mockShell();
    expect(await setupGlobalEventListeners({ onYamlFileDeleted: cb })).toHaveLength(1);
  });
});
