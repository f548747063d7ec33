import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import type { PhaseDefinition } from "../../bindings";

vi.mock("../../lib/errorToast", () => ({ errorToast: vi.fn() }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn() }) }));

const { useProcedureStore } = await import("./procedureStore");
const { useEditorStore } = await import("./editorStore");
const { reorderByDrop } = await import("./phases");
const { loadProcedure, setProcedureFile } = await import("../flows/procedure");
const { cleanupAutoSave } = await import("../flows/save");

const FILE = "/p/demo/procedure.yaml";
let fake: FakeBackEnd;
const config = () => useProcedureStore.getState().procedures[FILE]!.config!;
const keys = (list: PhaseDefinition[] | undefined) => (list ?? []).map((p) => p.key);

async function open(setup: PhaseDefinition[], main: PhaseDefinition[], teardown: PhaseDefinition[] = []) {
  fake.writeConfig(FILE, { name: "Demo", version: "1", setup, main, teardown });
  useProcedureStore.setState({ procedures: {}, procedure_file: null, setUpFile: null });
  setProcedureFile(FILE);
  await loadProcedure(FILE);
  cleanupAutoSave();
}

beforeEach(() => {
  fake = installFakeBackEnd();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("phase operations", () => {
  it("adds the smallest free key and deletes without touching dependants", async () => {
    await open([], [{ key: "phase_1", name: "One" }, { key: "phase_3", name: "Three", depends_on: ["phase_1"] }]);
    useEditorStore.getState().addPhase("main");
    expect(config().main![2]).toEqual({ key: "phase_2", name: "New Phase 2", enabled: true, measurements: [], depends_on: [] });
    useEditorStore.getState().addPhase("setup", "all");
    expect(config().setup![0]).toMatchObject({ key: "phase_4", scope: "all" });
    useEditorStore.getState().deletePhase("phase_1");
    expect(keys(config().main)).toEqual(["phase_3", "phase_2"]);
    expect(config().main![0].depends_on).toEqual(["phase_1"]);
    expect(useProcedureStore.getState().procedures[FILE]!.isDirty).toBe(true);
  });

  it("re-chains the dragged group with sequential editing and keeps dependencies without", async () => {
    await open([], [{ key: "a", name: "A" }, { key: "b", name: "B", depends_on: ["a"] }, { key: "c", name: "C", depends_on: ["b"] }]);
    const phases = useEditorStore.getState().getPhases();
    const chained = reorderByDrop(phases, "c", "a", true)!;
    useEditorStore.getState().reorderPhases(chained, true);
    expect(config().main!.map((p) => [p.key, p.depends_on])).toEqual([["c", []], ["a", ["c"]], ["b", ["a"]]]);
    const kept = reorderByDrop(useEditorStore.getState().getPhases(), "b", "c", false)!;
    useEditorStore.getState().reorderPhases(kept);
    expect(config().main!.map((p) => [p.key, p.depends_on])).toEqual([["b", ["a"]], ["c", []], ["a", ["c"]]]);
  });

  it("keeps drops inside their group and stores setup 'all' phases first", async () => {
    await open([{ key: "e1", name: "E1" }, { key: "a1", name: "A1", scope: "all" }, { key: "e2", name: "E2" }], [{ key: "m", name: "M" }]);
    const phases = useEditorStore.getState().getPhases();
    expect(reorderByDrop(phases, "e1", "a1", true)).toBeNull();
    expect(reorderByDrop(phases, "m", "e1", true)).toBeNull();
    expect(reorderByDrop(phases, "m", "m", true)).toBeNull();
    useEditorStore.getState().reorderPhases(reorderByDrop(phases, "e2", "e1", false)!);
    expect(keys(config().setup)).toEqual(["a1", "e2", "e1"]);
  });
});
