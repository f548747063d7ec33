import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryShell, type MemoryShell } from "../testing/memoryShell";
import { appStorage, getOrCreateStore, loadFromStore, resetStoresForTests, saveToStore, SETTINGS_FILE } from "./settingsStore";

let shell: MemoryShell;
beforeEach(() => {
  resetStoresForTests();
  shell = installMemoryShell();
  vi.restoreAllMocks();
});

const loads = () => shell.calls.filter((c) => c.command === "plugin:store|load").length;
const settings = () => shell.files.get(SETTINGS_FILE) ?? {};

describe("store access layer", () => {
  it("loads each file once, also when two first uses overlap", async () => {
    const [a, b] = await Promise.all([getOrCreateStore("x.json"), getOrCreateStore("x.json")]);
    expect(a).toBe(b);
    await getOrCreateStore("x.json");
    expect(loads()).toBe(1);
  });

  it("retries a load that failed", async () => {
    shell.failLoad.add("x.json");
    await expect(getOrCreateStore("x.json")).rejects.toBe("cannot read x.json");
    shell.failLoad.clear();
    await expect(getOrCreateStore("x.json")).resolves.toBeDefined();
  });

  it("loadFromStore gives the default for an absent key without logging, and for a failure with one line", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await loadFromStore("x.json", "k", 7)).toBe(7);
    expect(log).not.toHaveBeenCalled();
    resetStoresForTests();
    shell.failLoad.add("y.json");
    expect(await loadFromStore("y.json", "k", 7)).toBe(7);
    expect(log).toHaveBeenCalledWith("Failed to load k from y.json", "cannot read y.json");
  });

  it("saveToStore writes the file and answers false on a failure", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await saveToStore("x.json", "k", [1])).toBe(true);
    expect(shell.files.get("x.json")).toEqual({ k: [1] });
    shell.failSave.add("x.json");
    expect(await saveToStore("x.json", "k", [2])).toBe(false);
    expect(log).toHaveBeenCalledWith("Failed to save k to x.json", "cannot write x.json");
  });
});

describe("settings file", () => {
  it("moves a path already listed to the front and keeps ten", async () => {
    for (let i = 1; i <= 11; i++) await appStorage.addRecentProcedure(`/p/${i}.yaml`);
    await appStorage.addRecentProcedure("/p/5.yaml");
    const list = await appStorage.getRecentProcedures();
    expect(list).toHaveLength(10);
    expect(list[0]).toBe("/p/5.yaml");
    expect(list).not.toContain("/p/1.yaml");
    expect(new Set(list).size).toBe(10);
    expect(settings()["recent-procedures"]).toEqual(list);
  });

  // A language switch waits for its write only: the write goes out before
  // the rest of the click's work (the menu closing) is done.
  it("sends the language write in the caller's turn once the file is loaded, a second write after the first", async () => {
    await getOrCreateStore(SETTINGS_FILE);
    shell.calls.length = 0;
    const first = appStorage.setI18n("de");
    expect(shell.calls.map((c) => c.command)).toEqual(["plugin:store|set"]);
    const second = appStorage.setI18n("fr");
    expect(shell.calls).toHaveLength(1);
    await Promise.all([first, second]);
    expect(shell.calls.map((c) => c.command)).toEqual(["plugin:store|set", "plugin:store|save", "plugin:store|set", "plugin:store|save"]);
    expect(settings()).toEqual({ i18n: "fr" });
  });

  it("lands both of two adds started together", async () => {
    await Promise.all([appStorage.addRecentProcedure("/a.yaml"), appStorage.addRecentProcedure("/b.yaml")]);
    expect(settings()["recent-procedures"]).toEqual(["/b.yaml", "/a.yaml"]);
  });

  it("removes every occurrence and writes also when nothing was removed", async () => {
    shell.files.set(SETTINGS_FILE, { "recent-procedures": ["/a", "/b", "/a"] });
    await appStorage.removeRecentProcedure("/a");
    expect(settings()["recent-procedures"]).toEqual(["/b"]);
    const saves = shell.calls.filter((c) => c.command === "plugin:store|save").length;
    await appStorage.removeRecentProcedure("/zzz");
    expect(shell.calls.filter((c) => c.command === "plugin:store|save").length).toBe(saves + 1);
  });

  it.each([
    [{}, [], "en"],
    [{ "recent-procedures": "not a list", i18n: 3 }, [], "en"],
    [{ "recent-procedures": ["/a", 2] }, [], "en"],
    [{ "recent-procedures": ["/a"], i18n: "es" }, ["/a"], "es"],
  ])("reads %j as recent %j and language %j, writing nothing", async (stored, recent, language) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell.files.set(SETTINGS_FILE, structuredClone(stored));
    expect(await appStorage.getRecentProcedures()).toEqual(recent);
    expect(await appStorage.getI18n()).toBe(language);
    expect(settings()).toEqual(stored);
  });

  it("lets failures of the store plug-in reach the caller", async () => {
    shell.failLoad.add(SETTINGS_FILE);
    await expect(appStorage.getRecentProcedures()).rejects.toBe(`cannot read ${SETTINGS_FILE}`);
  });
});
