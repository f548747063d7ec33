import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryShell, type MemoryShell } from "../testing/memoryShell";

const errorToast = vi.fn();
vi.mock("../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));

const { useEditorSettingsStore } = await import("./editorSettingsStore");

let shell: MemoryShell;
beforeEach(() => {
  shell = installMemoryShell();
  errorToast.mockReset();
  useEditorSettingsStore.setState({ settings: { sequential_dependencies: true }, isLoaded: false });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("editor settings store", () => {
  it("keeps the defaults and counts as loaded when the load fails", async () => {
    shell.handlers.set("load_editor_settings", () => {
      throw "no configuration folder";
    });
    await useEditorSettingsStore.getState().loadSettings();
    expect(useEditorSettingsStore.getState()).toMatchObject({ isLoaded: true, settings: { sequential_dependencies: true } });
  });

  it("shows the new value at once and keeps it when the save is refused", async () => {
    shell.handlers.set("save_editor_settings", () => {
      throw "disk full";
    });
    const saving = useEditorSettingsStore.getState().updateSetting("sequential_dependencies", false);
    expect(useEditorSettingsStore.getState().settings.sequential_dependencies).toBe(false);
    await saving;
    expect(errorToast).toHaveBeenCalledWith("Failed to save settings", { description: "disk full" });
    expect(useEditorSettingsStore.getState().settings.sequential_dependencies).toBe(false);
    expect(shell.calls.find((c) => c.command === "save_editor_settings")?.args).toEqual({ settings: { sequential_dependencies: false } });
  });
});
