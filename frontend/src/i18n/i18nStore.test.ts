import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryShell, type MemoryShell } from "../testing/memoryShell";
import { resetStoresForTests, SETTINGS_FILE } from "../lib/settingsStore";
import { useI18nStore } from "./i18nStore";

let shell: MemoryShell;
beforeEach(() => {
  resetStoresForTests();
  shell = installMemoryShell();
  useI18nStore.setState({ i18n: "en", isLoaded: false });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("language store", () => {
  it.each([
    [undefined, "en"],
    ["de", "de"],
    ["fr", "fr"],
    ["es", "en"],
  ])("starts with stored %j as %j and writes nothing", async (stored, expected) => {
    const file = stored === undefined ? {} : { i18n: stored };
    shell.files.set(SETTINGS_FILE, structuredClone(file));
    await useI18nStore.getState().loadI18n();
    expect(useI18nStore.getState()).toMatchObject({ i18n: expected, isLoaded: true });
    expect(shell.files.get(SETTINGS_FILE)).toEqual(file);
  });

  it("starts in English when the settings cannot be read", async () => {
    shell.failLoad.add(SETTINGS_FILE);
    await useI18nStore.getState().loadI18n();
    expect(useI18nStore.getState()).toMatchObject({ i18n: "en", isLoaded: true });
  });

  it("writes the choice before switching, and keeps the language when the write fails", async () => {
    await useI18nStore.getState().setI18n("de");
    expect(shell.files.get(SETTINGS_FILE)).toEqual({ i18n: "de" });
    expect(useI18nStore.getState().i18n).toBe("de");
    shell.failSave.add(SETTINGS_FILE);
    await useI18nStore.getState().setI18n("fr");
    expect(useI18nStore.getState().i18n).toBe("de");
  });
});
