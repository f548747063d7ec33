import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import type { ProcedureDefinition } from "../../bindings";

const errorToast = vi.fn();
vi.mock("../../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn(), info: vi.fn() }) }));

const { useProcedureStore, createInitialProcedureState, countValidationIssues } = await import("../procedure/procedureStore");
const { useEditorStore } = await import("../procedure/editorStore");
const { useProcedureLibraryStore } = await import("../procedure/libraryStore");
const { useRuntimeStore } = await import("../runtimeStore");
const { loadProcedure, resolveConflict, setProcedureFile } = await import("./procedure");
const { cleanupAutoSave, flushPendingSave, setupAutoSave } = await import("./save");

const FILE = "/p/demo/procedure.yaml";
const phase = (key: string, extra: object = {}) => ({ key, name: key, ...extra });
const procedure = (main = [phase("a"), phase("b")]): ProcedureDefinition => ({ name: "Demo", version: "1.0.0", main });

let fake: FakeBackEnd;

async function open(file = FILE) {
  setProcedureFile(file);
  await loadProcedure(file);
}
const entry = (file = FILE) => useProcedureStore.getState().procedures[file]!;
const edit = (enabled: boolean, key = "a") => useEditorStore.getState().togglePhase(key, enabled);
const settle = () => vi.advanceTimersByTimeAsync(10);

beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBackEnd();
  errorToast.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  cleanupAutoSave();
  useProcedureStore.setState({ procedures: {}, procedure_file: null, setUpFile: null });
  useRuntimeStore.getState().clearExecutionState();
  useRuntimeStore.getState().updateExecution({ globalListeners: null });
  useProcedureLibraryStore.setState({ recentProcedures: [] });
  fake.writeConfig(FILE, procedure());
});
afterEach(() => {
  cleanupAutoSave();
  vi.useRealTimers();
});

describe("loading", () => {
  it("takes the run settings of the procedure, or the defaults without an execution block", async () => {
    fake.writeConfig(FILE, { ...procedure(), execution: { workers: 2, strategy: "slot_first", slots: [{ key: "x", name: "X" }] } });
    await open();
    expect(useRuntimeStore.getState().execution).toMatchObject({ workers: 2, strategy: "slot_first", slots: [{ key: "x", name: "X" }] });
    fake.writeConfig("/p/other/procedure.yaml", procedure());
    await open("/p/other/procedure.yaml");
    expect(useRuntimeStore.getState().execution).toMatchObject({ workers: 8, strategy: "phase_first", slots: [{ key: "slot_a", name: "SLOT_A" }] });
  });

  it.each([
    ["a missing file", { code: "file-not-found", message: "gone" }, "notFound"],
    ["a plain text naming a missing file", "No such file or directory (os error 2)", "notFound"],
    ["a YAML syntax error", { code: "yaml-parse-error", message: "Failed to parse YAML at line 3" }, "yaml"],
    ["a JSON text of a YAML error", JSON.stringify({ code: "yaml-parse-error", message: "bad indent" }), "yaml"],
    ["anything else", { code: "io-error", message: "disk on fire" }, "other"],
  ])("classifies %s", async (_name, error, kind) => {
    fake.handlers.set("load_procedure", () => {
      throw error;
    });
    setProcedureFile(FILE);
    const result = loadProcedure(FILE);
    if (kind === "yaml") {
      await expect(result).resolves.toBeUndefined();
      expect(entry()).toMatchObject({ hasLoaded: true, config: null, isLoading: false, procedure_dir: "" });
      expect(entry().validation!.diagnostics[0]).toMatchObject({ code: "load-error", source: "frontend", severity: "Error" });
      expect(errorToast.mock.calls[0][0]).toBe("YAML syntax error");
    } else if (kind === "notFound") {
      await expect(result).rejects.toBe(error);
      expect(useProcedureStore.getState().procedure_file).toBeNull();
      expect(entry()).toMatchObject({ isLoading: false, hasLoaded: false });
      expect(entry().validation!.diagnostics[0].message).toBe("Procedure YAML file no longer exists");
      expect(errorToast.mock.calls[0][0]).toBe("Procedure file no longer accessible");
    } else {
      await expect(result).rejects.toThrow("Failed to load procedure: disk on fire");
      expect(entry()).toMatchObject({ hasLoaded: false, config: null });
      expect(errorToast).toHaveBeenCalledWith("Failed to load procedure", { description: "disk on fire" });
    }
  });

  it("reloads a file reopened after switching away and renews its watch", async () => {
    await open();
    fake.writeConfig("/p/b/procedure.yaml", procedure());
    await open("/p/b/procedure.yaml");
    fake.writeConfig(FILE, procedure([phase("z")]));
    setProcedureFile(FILE);
    await loadProcedure(FILE, true);
    expect(entry().config!.main!.map((p) => p.key)).toEqual(["z"]);
    const watched = fake.calls.filter((c) => c.command === "watch_yaml_file").map((c) => c.args.path);
    expect(watched).toEqual([FILE, "/p/b/procedure.yaml", FILE]);
  });

  it("counts warnings and infos only", () => {
    const d = (severity: string) => ({ severity, code: "", message: "", start_line: 0, start_column: 0, end_line: 0, end_column: 0, source: "", related_info: [] });
    expect(countValidationIssues({ is_valid: false, phase_plugs: {}, diagnostics: [d("Error"), d("Warning"), d("Info"), d("Hint")] as any })).toBe(2);
    expect(countValidationIssues(null)).toBe(0);
    expect(createInitialProcedureState("f", "d")).toMatchObject({ procedure_file: "f", procedure_dir: "d", config: null, isDirty: false });
  });
});

describe("saving", () => {
  it("writes about a second after the last edit", async () => {
    await open();
    edit(false);
    await vi.advanceTimersByTimeAsync(500);
    edit(true, "b");
    await vi.advanceTimersByTimeAsync(900);
    expect(fake.count("save_yaml_config")).toBe(0);
    await vi.advanceTimersByTimeAsync(200);
    expect(fake.readConfig(FILE).main![0].enabled).toBe(false);
    expect(entry().isDirty).toBe(false);
  });

  it("writes an edit made while the file was still being set up, before the auto-save", async () => {
    await open();
    cleanupAutoSave();
    edit(false);
    setupAutoSave();
    await vi.advanceTimersByTimeAsync(1100);
    expect(fake.readConfig(FILE).main![0].enabled).toBe(false);
    expect(entry().isDirty).toBe(false);
  });

  it("keeps edits made while a save is open dirty and writes them after it", async () => {
    await open();
    let release!: () => void;
    fake.handlers.set("save_yaml_config", (a) => new Promise((resolve) => (release = () => resolve(fake.files.set(a.procedureFile, a.configJson) && "ok"))));
    edit(false);
    await vi.advanceTimersByTimeAsync(1100);
    expect(entry().isSaving).toBe(true);
    edit(false, "b");
    release();
    await settle();
    expect(entry().isDirty).toBe(true);
    fake.handlers.delete("save_yaml_config");
    await vi.advanceTimersByTimeAsync(1100);
    expect(fake.readConfig(FILE).main!.map((p) => p.enabled)).toEqual([false, false]);
    expect(entry().isDirty).toBe(false);
  });

  it("keeps a refused save dirty, retries it at the next edit, and fails the flush meanwhile", async () => {
    await open();
    fake.handlers.set("save_yaml_config", () => {
      throw { code: "validation-error", message: "name too long" };
    });
    edit(false);
    await vi.advanceTimersByTimeAsync(1100);
    expect(entry()).toMatchObject({ isDirty: true, saveError: "name too long", isSaving: false });
    expect(errorToast.mock.calls[0][0]).toBe("Failed to save procedure");
    await vi.advanceTimersByTimeAsync(5000);
    expect(fake.count("save_yaml_config")).toBe(1);
    await expect(flushPendingSave()).rejects.toThrow();
    fake.handlers.delete("save_yaml_config");
    edit(false, "b");
    await vi.advanceTimersByTimeAsync(1100);
    expect(entry()).toMatchObject({ isDirty: false, saveError: null });
    expect(fake.readConfig(FILE).main!.map((p) => p.enabled)).toEqual([false, false]);
  });

  it("refuses a configuration without a version and stays dirty", async () => {
    fake.writeConfig(FILE, { ...procedure(), version: "" });
    await open();
    edit(false);
    await vi.advanceTimersByTimeAsync(1100);
    expect(fake.count("save_yaml_config")).toBe(0);
    expect(errorToast).toHaveBeenCalledWith("Cannot save: missing procedure name or version");
    expect(entry().isDirty).toBe(true);
  });
});

describe("outside changes", () => {
  it("takes its own save's change event as its own and an outside edit as a reload", async () => {
    await open();
    edit(false);
    await vi.advanceTimersByTimeAsync(1100);
    const loads = fake.count("load_procedure");
    fake.emit("yaml-file-changed-event", FILE);
    await settle();
    expect(fake.count("load_procedure") - loads).toBeLessThanOrEqual(1); // the recent name only
    expect(entry().config!.main![0].enabled).toBe(false);
    fake.writeConfig(FILE, procedure([phase("outside")]));
    useRuntimeStore.getState().setExecutionMode("run");
    fake.emit("yaml-file-changed-event", FILE);
    await settle();
    expect(entry().config!.main!.map((p) => p.key)).toEqual(["outside"]);
    expect(useRuntimeStore.getState().execution.mode).toBe("edit");
  });

  it("asks before replacing unsaved edits, and either choice keeps a consistent file", async () => {
    await open();
    edit(false);
    fake.writeConfig(FILE, procedure([phase("a"), phase("b"), phase("c")]));
    fake.emit("yaml-file-changed-event", FILE);
    await settle();
    expect(entry().conflict).toBe(true);
    await vi.advanceTimersByTimeAsync(3000);
    expect(fake.count("save_yaml_config")).toBe(0);
    await resolveConflict(FILE, "mine");
    expect(fake.readConfig(FILE).main!.map((p) => p.key)).toEqual(["a", "b"]);
    edit(true);
    fake.writeConfig(FILE, procedure([phase("d")]));
    fake.emit("yaml-file-changed-event", FILE);
    await settle();
    await resolveConflict(FILE, "disk");
    expect(entry()).toMatchObject({ isDirty: false, conflict: false });
    expect(entry().config!.main!.map((p) => p.key)).toEqual(["d"]);
  });

  it("writes nothing and loads nothing under a live run; at its end an outside change wins over a held save only by the user's choice", async () => {
    await open();
    useRuntimeStore.getState().updateExecution({ mode: "run", isRunning: true });
    edit(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(fake.count("save_yaml_config")).toBe(0);
    fake.writeConfig(FILE, procedure([phase("outside")]));
    const loads = fake.count("load_procedure");
    fake.emit("yaml-file-changed-event", FILE);
    await settle();
    expect(fake.count("load_procedure")).toBe(loads);
    expect(useRuntimeStore.getState().execution.mode).toBe("run");
    expect(entry().config!.main!.map((p) => p.key)).toEqual(["a", "b"]);

    useRuntimeStore.getState().updateExecution({ isRunning: false });
    await settle();
    expect(entry().conflict).toBe(true);
    expect(fake.count("save_yaml_config")).toBe(0);
    expect(useRuntimeStore.getState().execution.mode).toBe("run");
    await resolveConflict(FILE, "mine");
    expect(fake.readConfig(FILE).main!.map((p) => [p.key, p.enabled])).toEqual([["a", false], ["b", undefined]]);
  });

  it("goes home when the open file is deleted", async () => {
    await open();
    fake.emit("yaml-file-deleted-event", FILE);
    await settle();
    expect(useProcedureStore.getState().procedure_file).toBeNull();
    expect(errorToast.mock.calls[0][0]).toBe("Procedure file no longer accessible");
  });
});

describe("switching procedures", () => {
  it("closes the Python editor and the report view, and leaves the reports sheet as it was", async () => {
    const { useSheetStore } = await import("../sheetStore");
    await open();
    useSheetStore.setState({ pythonEditorOpen: false, reportJsonOpen: false, reportsOpen: false });
    useSheetStore.getState().openPythonEditorForPhase("a");
    useSheetStore.getState().setReportJsonOpen(true, "run_1");
    useSheetStore.getState().setReportsOpen(true);
    fake.writeConfig("/p/b/procedure.yaml", procedure());
    setProcedureFile("/p/b/procedure.yaml");
    expect(useSheetStore.getState()).toMatchObject({ pythonEditorOpen: false, reportJsonOpen: false, reportsOpen: true });
  });
});

describe("plugs of a phase", () => {
  // Inference names phases by their display name as loaded.
  const inferred = (plugs: Record<string, string[]>) =>
    fake.handlers.set("load_procedure", (a: Record<string, string>) => ({
      procedure_dir: "/p/demo",
      config: JSON.parse(fake.files.get(a.procedureFile)!),
      validation: { is_valid: true, diagnostics: [], phase_plugs: plugs },
    }));
  const plugsOf = (key: string) => useEditorStore.getState().getPhases().find((p) => p.key === key)?.plugs;

  it("follow a phase that is renamed after the load", async () => {
    fake.writeConfig(FILE, procedure([phase("a", { name: "Measure" }), phase("b", { name: "Report" })]));
    inferred({ Measure: ["dmm"], Report: ["printer"] });
    await open();
    expect([plugsOf("a"), plugsOf("b")]).toEqual([["dmm"], ["printer"]]);
    useEditorStore.getState().updatePhase("a", { name: "Measure Voltage" });
    // A phase given the other's old name does not take its plugs.
    useEditorStore.getState().updatePhase("b", { name: "Measure" });
    expect([plugsOf("a"), plugsOf("b")]).toEqual([["dmm"], ["printer"]]);
    const { currentPhases, selectCurrentProcedureState } = await import("../procedure/procedureStore");
    expect(currentPhases(selectCurrentProcedureState(useProcedureStore.getState())).map((p) => p.plugs)).toEqual([["dmm"], ["printer"]]);
  });
});
