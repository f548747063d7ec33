import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Command } from "cmdk";
import { installFakeBackEnd } from "../../testing/fakeBackEnd";
import { renderIn } from "../../testing/renderIn";

installFakeBackEnd();
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn(), error: vi.fn() }) }));

const { PaletteGroups } = await import("./PaletteMenu");
const { useCommandPaletteStore } = await import("../../stores/commandPaletteStore");
const { useProcedureStore, createInitialProcedureState } = await import("../../stores/procedure/procedureStore");
const { useProcedureLibraryStore } = await import("../../stores/procedure/libraryStore");
const { useRuntimeStore } = await import("../../stores/runtimeStore");
const { useI18nStore } = await import("../../i18n/i18nStore");
const { getAllCommands } = await import("../../stores/flows/palette");

const FILE = "/w/procedure.yaml";

beforeEach(() => {
  const config = { name: "W", main: [{ key: "p1", name: "P1", enabled: true, measurements: [], depends_on: [] }] } as never;
  useProcedureStore.setState({ procedure_file: FILE, procedures: { [FILE]: { ...createInitialProcedureState(FILE, "/w"), hasLoaded: true, config } } });
  useProcedureLibraryStore.setState({ recentProcedures: [{ procedure_file: "/b/procedure.yaml", name: "Bench" }] });
  useRuntimeStore.getState().select("phase", "p1");
});

afterEach(() => {
  useI18nStore.setState({ i18n: "en" });
  useRuntimeStore.getState().clearSelection();
});

// The headings and the titles the palette shows, in list order.
async function shown(language: "en" | "fr" | "de") {
  // Built as the palette builds it: once the language is in force.
  const html = await renderIn(language, <PaletteList />);
  const headings = [...html.matchAll(/cmdk-group-heading="[^"]*"[^>]*>([^<]*)</g)].map((m) => m[1]);
  const titles = [...html.matchAll(/<span class="truncate">([^<]*)</g)].map((m) => m[1]);
  return { headings, titles };
}

function PaletteList() {
  const list = getAllCommands({ theme: "dark" });
  return (
    <Command>
      <Command.List>
        <PaletteGroups list={list} onRun={() => {}} />
      </Command.List>
    </Command>
  );
}

describe("the palette's menu", () => {
  it.each([
    ["en", ["Current Procedure", "Execution", "Reports", "Navigation", "Updates", "Phase", "Procedures", "Window"], ["Save Procedure", "Run Test", "Open: Bench", "Zoom In", "Toggle Theme"]],
    ["fr", ["Procédure en cours", "Exécution", "Rapports", "Navigation", "Mises à jour", "Phase", "Procédures", "Fenêtre"], ["Enregistrer la procédure", "Lancer le test", "Ouvrir : Bench", "Zoom avant", "Changer de thème"]],
    ["de", ["Aktuelle Prozedur", "Ausführung", "Berichte", "Navigation", "Aktualisierungen", "Phase", "Prozeduren", "Fenster"], ["Prozedur speichern", "Test ausführen", "Öffnen: Bench", "Vergrößern", "Design wechseln"]],
  ] as const)("shows its headings and titles in the language in force (%s)", async (language, headings, someTitles) => {
    const menu = await shown(language);
    expect(menu.headings).toEqual(headings);
    expect(menu.titles).toEqual(expect.arrayContaining([...someTitles]));
  });

  it("leaves no entry's title in English", async () => {
    const english = await shown("en");
    for (const language of ["fr", "de"] as const) {
      const menu = await shown(language);
      expect(menu.titles).toHaveLength(english.titles.length);
      expect(menu.titles.filter((title, i) => title === english.titles[i]), language).toEqual([]);
    }
  });
});
