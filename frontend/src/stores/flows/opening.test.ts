import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { resetStoresForTests } from "../../lib/settingsStore";

const errorToast = vi.fn();
vi.mock("../../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn() }) }));

const { createProcedureFileDialog, openProcedureFile, openProcedureFileDialog, setPageLoaderForTests } = await import("./procedure");
const { inLanguage } = await import("../../testing/renderIn");
const { useI18nStore } = await import("../../i18n/i18nStore");

let fake: FakeBackEnd;
const loads: string[] = [];
beforeEach(() => {
  fake = installFakeBackEnd();
  resetStoresForTests();
  errorToast.mockReset();
  loads.length = 0;
  setPageLoaderForTests((address) => loads.push(address));
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("opening and creating a procedure", () => {
  it("refuses an upper-case extension and a missing file, opens a .yml by a page load", async () => {
    const set = vi.fn();
    for (const f of ["/a/test.YML", "/a/test.yml", "/a/gone.yaml"]) if (!f.includes("gone")) fake.files.set(f, "{}");
    await openProcedureFile("/a/test.YML", set);
    expect(errorToast).toHaveBeenLastCalledWith("Selected file must be a YAML file");
    await openProcedureFile("/a/gone.yaml", set);
    expect(errorToast.mock.lastCall![0]).toBe("Procedure file no longer accessible");
    await openProcedureFile("/a/test.yml", set);
    expect(set).toHaveBeenCalledWith("/a/test.yml");
    expect(loads).toEqual([`/studio?procedure=${encodeURIComponent("/a/test.yml")}`]);
  });

  it("creates the three-line file over an existing one and opens it", async () => {
    fake.files.set("/a/procedure.yaml", "old");
    fake.handlers.set("plugin:dialog|save", () => "/a/procedure.yaml");
    await createProcedureFileDialog();
    expect(fake.files.get("/a/procedure.yaml")).toBe("name: New Procedure\ndescription: A new test procedure\nversion: 1.0.0\n");
    expect(loads).toHaveLength(1);
  });

  it.each([
    ["en", "Select Procedure File", "Create New Procedure File", "YAML Files"],
    ["fr", "Sélectionner un fichier de procédure", "Créer un fichier de procédure", "Fichiers YAML"],
    ["de", "Prozedurdatei auswählen", "Neue Prozedurdatei erstellen", "YAML-Dateien"],
  ] as const)("titles its open and save dialogs and their filter in the language in force (%s)", async (language, open, save, filter) => {
    await inLanguage(language);
    fake.handlers.set("plugin:dialog|open", () => null);
    fake.handlers.set("plugin:dialog|save", () => null);
    try {
      await openProcedureFileDialog();
      await createProcedureFileDialog();
    } finally {
      useI18nStore.setState({ i18n: "en" });
    }
    const asked = (command: string) => (fake.calls.find((c) => c.command === command)!.args as { options: { title: string; filters: { name: string }[] } }).options;
    expect(asked("plugin:dialog|open")).toMatchObject({ title: open, filters: [{ name: filter, extensions: ["yaml", "yml"] }] });
    expect(asked("plugin:dialog|save")).toMatchObject({ title: save, filters: [{ name: filter, extensions: ["yaml", "yml"] }] });
  });
});
