import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd } from "../../testing/fakeBackEnd";
import { resetStoresForTests } from "../../lib/settingsStore";
import type { CommandEntry, CommandGroup } from "../../lib/hotkeys";
import { dispatchKeyPress, isPaletteToggle, matchesChord, type KeyPress } from "../../lib/shortcuts";

installFakeBackEnd();
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: vi.fn(), dismiss: vi.fn(), error: vi.fn() }) }));

const { groupCommands, useCommandPaletteStore } = await import("../commandPaletteStore");
const { useProcedureStore, createInitialProcedureState } = await import("../procedure/procedureStore");
const { useProcedureLibraryStore } = await import("../procedure/libraryStore");
const { useRuntimeStore } = await import("../runtimeStore");
const { useSheetStore } = await import("../sheetStore");
const { getAllCommands } = await import("./palette");

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
const entry = (id: string, hotkey: string | undefined, group: CommandGroup = "window", disabled = false): CommandEntry & { ran: number } => {
  const e = { id, title: id, description: "", hotkey, group, disabled, ran: 0, action: () => void e.ran++ };
  return e;
};

beforeEach(() => {
  installFakeBackEnd();
  resetStoresForTests();
  useProcedureStore.setState({ procedures: {}, procedure_file: null });
  useProcedureLibraryStore.setState({ recentProcedures: [] });
  useRuntimeStore.getState().clearSelection();
});

describe("groupCommands", () => {
  it("orders groups by their first entry and keeps entries in list order", () => {
    const list = [entry("a", undefined, "phase"), entry("b", undefined, "execution"), entry("c", undefined, "phase")];
    const groups = groupCommands(list);
    expect(Object.keys(groups)).toEqual(["phase", "execution"]);
    expect(groups.phase!.map((e) => e.id)).toEqual(["a", "c"]);
    expect(groupCommands([])).toEqual({});
  });
});

describe("chords", () => {
  it.each([
    ["$mod+S", press("s", { ctrlKey: true }), true],
    ["$mod+S", press("S", { ctrlKey: true }), true],
    ["$mod+S", press("s", { metaKey: true }), false],
    ["$mod+S", press("s", { ctrlKey: true, metaKey: true }), false],
    ["$mod+S", press("s"), false],
    ["$mod+S", press("s", { ctrlKey: true, shiftKey: true }), false],
    ["$mod+S", press("s", { ctrlKey: true, altKey: true }), false],
    ["$mod+Shift+Enter", press("Enter", { ctrlKey: true, shiftKey: true }), true],
    ["$mod+Enter", press("Enter", { ctrlKey: true, shiftKey: true }), false],
    ["$mod+=", press("=", { ctrlKey: true }), true],
    ["$mod+.", press(".", { ctrlKey: true }), true],
    ["F11", press("F11"), true],
    ["F11", press("F11", { ctrlKey: true }), false],
    ["F11", press("F11", { shiftKey: true, altKey: true, ctrlKey: true, metaKey: true }), false],
    ["Control+Space", press(" ", { ctrlKey: true }), true],
  ] as const)("%s against %j is %s", (chord, p, expected) => expect(matchesChord(chord, p)).toBe(expected));
});

describe("the dispatcher", () => {
  it("runs the first matching enabled entry only", () => {
    const off = entry("off", "$mod+I", "window", true);
    const first = entry("first", "$mod+I");
    const second = entry("second", "$mod+I");
    expect(dispatchKeyPress(press("i", { ctrlKey: true }), [off, entry("none", undefined), first, second])).toBe(true);
    expect([off.ran, first.ran, second.ran]).toEqual([0, 1, 0]);
    expect(dispatchKeyPress(press("x", { ctrlKey: true }), [first])).toBe(false);
  });

  it("leaves presses in text fields and editable content alone", () => {
    const save = entry("save", "$mod+S");
    for (const target of [{ tagName: "INPUT" }, { tagName: "textarea" }, { tagName: "DIV", isContentEditable: true }]) {
      expect(dispatchKeyPress(press("s", { ctrlKey: true, target: target as unknown as EventTarget }), [save])).toBe(false);
    }
    expect(dispatchKeyPress(press("s", { ctrlKey: true, target: { tagName: "BUTTON" } as unknown as EventTarget }), [save])).toBe(true);
    expect(save.ran).toBe(1);
  });

  it("copes with a huge key name and every modifier", () => {
    const list = getAllCommands();
    expect(dispatchKeyPress(press("x".repeat(10000), { ctrlKey: true, shiftKey: true, altKey: true, metaKey: true }), list)).toBe(false);
  });

  it("toggles the palette with Control or Command K outside form controls", () => {
    expect(isPaletteToggle(press("k", { ctrlKey: true }))).toBe(true);
    expect(isPaletteToggle(press("K", { metaKey: true }))).toBe(true);
    expect(isPaletteToggle(press("k", { ctrlKey: true, target: { tagName: "INPUT" } as unknown as EventTarget }))).toBe(false);
    expect(isPaletteToggle(press("k"))).toBe(false);
  });
});

describe("the entry list", () => {
  it("over a live run offers Stop and Kill only: no Edit Mode, which would leave the window Running, and no Run", () => {
    const file = "/w/procedure.yaml";
    useProcedureStore.setState({ procedure_file: file, procedures: { [file]: { ...createInitialProcedureState(file, "/w"), hasLoaded: true, config: { name: "W" } as never } } });
    const execution = (list: { id: string; group: string }[]) => list.filter((e) => e.group === "execution").map((e) => e.id);
    for (const live of [{ isRunning: true, isCleaningUp: false }, { isRunning: true, isCleaningUp: true }]) {
      useRuntimeStore.getState().updateExecution({ mode: "run", ...live });
      const list = getAllCommands();
      expect(execution(list)).toEqual(["configure-execution", "stop-test", "kill-test"]);
      expect(dispatchKeyPress(press("Enter", { ctrlKey: true }), list)).toBe(false);
    }
    useRuntimeStore.getState().updateExecution({ isRunning: false, isCleaningUp: false });
    expect(execution(getAllCommands())).toEqual(["configure-execution", "run-test"]);
  });

  it("without a procedure lists Navigation, Updates, Procedures and Window", () => {
    useProcedureLibraryStore.setState({ recentProcedures: Array.from({ length: 7 }, (_, n) => ({ procedure_file: `/p${n}/procedure.yaml`, name: `P${n}` })) });
    const list = getAllCommands({ theme: "dark" });
    const groups = groupCommands(list);
    expect(Object.keys(groups)).toEqual(["navigation", "updates", "procedures", "window"]);
    expect(groups.navigation!.map((e) => e.title)).toEqual(["Go to Home"]);
    expect(groups.procedures!.map((e) => e.id)).toEqual(["open-procedure-directory", ...[0, 1, 2, 3, 4].map((n) => `open-procedure-${n}`)]);
    expect(groups.window!.map((e) => e.id)).toEqual(["zoom-in", "zoom-out", "reset-zoom", "toggle-fullscreen", "toggle-theme"]);
    expect(list.at(-1)!.description).toBe("Switch to light theme");
  });

  it("Check for Updates runs the update check", async () => {
    const { useUpdateStore } = await import("../updateStore");
    const check = vi.spyOn(useUpdateStore.getState(), "checkForUpdates").mockResolvedValue();
    getAllCommands().find((e) => e.id === "check-for-updates")!.action();
    expect(check).toHaveBeenCalledTimes(1);
    check.mockRestore();
  });

  it("with a procedure and a selection adds its entries, and the chords reach them", () => {
    const file = "/w/procedure.yaml";
    useProcedureStore.setState({
      procedure_file: file,
      procedures: {
        [file]: {
          ...createInitialProcedureState(file, "/w"),
          hasLoaded: true,
          config: { name: "W", main: [{ key: "p1", name: "P1", enabled: true, measurements: [], depends_on: [] }] } as never,
          validation: { is_valid: true, diagnostics: [{ severity: "Warning" }, { severity: "Info" }, { severity: "Hint" }], phase_plugs: {} } as never,
        },
      },
    });
    const navigate = vi.fn();
    useRuntimeStore.getState().select("phase", "p1");
    let list = getAllCommands({ router: { navigate } });
    expect(Object.keys(groupCommands(list))).toEqual(["currentProcedure", "execution", "reports", "navigation", "updates", "phase", "procedures", "window"]);
    expect(list.find((e) => e.id === "validation-status")!.description).toBe("View validation issues (2 issues)");
    expect(dispatchKeyPress(press("i", { ctrlKey: true }), list)).toBe(true);
    expect(useSheetStore.getState().phaseConfigOpen).toBe(true);
    expect(dispatchKeyPress(press("1", { ctrlKey: true }), list)).toBe(true);
    expect(navigate).toHaveBeenCalledWith("/studio?procedure=%2Fw%2Fprocedure.yaml");
    expect(dispatchKeyPress(press("r", { ctrlKey: true }), list)).toBe(true);
    expect(useSheetStore.getState().reportsOpen).toBe(true);

    useRuntimeStore.getState().select("plug", "psu");
    list = getAllCommands();
    expect(dispatchKeyPress(press("i", { ctrlKey: true }), list)).toBe(true);
    expect(useSheetStore.getState().plugConfigOpen).toBe(true);
    expect(useRuntimeStore.getState().execution.selection).toEqual({ type: "plug", id: "psu" });
  });
});
