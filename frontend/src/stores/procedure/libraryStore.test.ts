import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { resetStoresForTests } from "../../lib/settingsStore";

const errorToast = vi.fn();
vi.mock("../../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn() }) }));

const { useProcedureLibraryStore, loadProcedureName, studioAddress } = await import("./libraryStore");
const { useProcedureStore, createInitialProcedureState } = await import("./procedureStore");
const { shortenPathStart } = await import("../../lib/paths");

let fake: FakeBackEnd;
beforeEach(() => {
  fake = installFakeBackEnd();
  resetStoresForTests();
  errorToast.mockReset();
  useProcedureLibraryStore.setState({ recentProcedures: [] });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("procedure library", () => {
  it("keeps ten recent entries, most recent first, with names loaded one at a time", async () => {
    let open = 0;
    let most = 0;
    fake.handlers.set("load_procedure", async (a) => {
      most = Math.max(most, ++open);
      await new Promise((r) => setTimeout(r, 1));
      open--;
      if (a.procedureFile.includes("p3")) throw "broken";
      return { procedure_dir: "", config: { name: `Name ${a.procedureFile}`, version: "1" }, validation: { is_valid: true, diagnostics: [], phase_plugs: {} } };
    });
    await Promise.all(Array.from({ length: 11 }, (_, i) => useProcedureLibraryStore.getState().addRecentProcedure(`/x/p${i}/procedure.yaml`)));
    const recent = useProcedureLibraryStore.getState().recentProcedures;
    expect(recent).toHaveLength(10);
    expect(recent[0].procedure_file).toBe("/x/p10/procedure.yaml");
    expect(recent.find((r) => r.procedure_file.includes("p3"))!.name).toBe("p3");
    expect(recent[0].name).toBe("Name /x/p10/procedure.yaml");
    expect(most).toBe(1);
    expect(fake.settings["recent-procedures"]).toHaveLength(10);
    fake.handlers.delete("load_procedure");
    expect(await loadProcedureName("procedure.yaml")).toBe("Unknown");
  });

  it("names the page's own file and a loaded one from their loads, and loads the others for their names after the page's own load", async () => {
    const [page, other, loaded] = ["page", "other", "loaded"].map((d) => `/x/${d}/procedure.yaml`);
    vi.stubGlobal("location", new URL(`http://x${studioAddress(page)}`));
    const asked: string[] = [];
    fake.handlers.set("load_procedure", (a) => {
      asked.push(a.procedureFile);
      return { procedure_dir: "", config: { name: `Name of ${a.procedureFile}`, version: "1" }, validation: { is_valid: true, diagnostics: [], phase_plugs: {} } };
    });
    const state = (file: string, patch: object) => ({ ...createInitialProcedureState(file, ""), ...patch });
    useProcedureStore.setState({ procedures: { [loaded]: state(loaded, { config: { name: "Loaded", version: "1" }, hasLoaded: true }) } });
    fake.settings["recent-procedures"] = [page, other, loaded];
    const names = () => Object.fromEntries(useProcedureLibraryStore.getState().recentProcedures.map((r) => [r.procedure_file, r.name]));
    try {
      await useProcedureLibraryStore.getState().loadRecentProcedures();
      expect(names()).toEqual({ [page]: "page", [other]: "other", [loaded]: "Loaded" });
      // The other names wait for the studio's own load of the page's file,
      // which names that file.
      useProcedureStore.setState((s) => ({ procedures: { ...s.procedures, [page]: state(page, { isLoading: true }) } }));
      await new Promise((r) => setTimeout(r, 5));
      expect(asked).toEqual([]);
      useProcedureStore.setState((s) => ({ procedures: { ...s.procedures, [page]: state(page, { config: { name: "Page", version: "1" }, hasLoaded: true }) } }));
      expect(names()[page]).toBe("Page");
      await vi.waitFor(() => expect(names()[other]).toBe(`Name of ${other}`));
      await useProcedureLibraryStore.getState().addRecentProcedure(loaded);
      expect(asked).toEqual([other]);
    } finally {
      vi.unstubAllGlobals();
      useProcedureStore.setState({ procedures: {} });
    }
  });

  it("shortens a path from its start", () => {
    const p = "/".padEnd(31, "a");
    expect(shortenPathStart(p, 30)).toBe(`…${p.slice(2)}`);
    expect(shortenPathStart(p, 30)).toHaveLength(30);
    expect(shortenPathStart(p.slice(1), 30)).toBe(p.slice(1));
  });
});
