import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../testing/fakeBackEnd";
import type { PythonState } from "../bindings";

const errorToast = vi.fn();
const success = vi.fn();
vi.mock("../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: (...a: unknown[]) => success(...a), dismiss: vi.fn(), error: vi.fn() }) }));

const { usePythonEnvironmentStore, initializePythonEnvironment, panelStatus, summaryStatus } = await import("./pythonEnvironmentStore");

const state = (patch: Partial<PythonState> = {}): PythonState => ({
  python_path: "/p/.venv/bin/python",
  python_version: "3.11.7",
  venv_path: "/p/.venv",
  declared_dependencies: [],
  installed_packages: [],
  pyproject_content: "[project]\n",
  ...patch,
});

let fake: FakeBackEnd;
beforeEach(() => {
  fake = installFakeBackEnd();
  errorToast.mockReset();
  success.mockReset();
  usePythonEnvironmentStore.setState({ procedureDir: null, state: null, isSyncing: false, syncLog: [], syncError: null });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("statuses", () => {
  const base = { state: state(), syncLog: [] as string[], isSyncing: false, syncError: null as string | null };
  it.each([
    ["synced", base, "synced", "ready"],
    ["syncing wins", { ...base, isSyncing: true, syncError: "x" }, "syncing", "syncFailed"],
    ["a failure line in the log", { ...base, syncLog: ["Resolved 3", "  × Failed to build"] }, "syncFailed", "ready"],
    ["a sync error without any output", { ...base, syncError: "uv sync failed with exit code 1" }, "syncFailed", "syncFailed"],
    ["a missing requirement", { ...base, state: state({ declared_dependencies: ["numpy>=1", "My_Pkg"], installed_packages: [{ name: "my-pkg", version: "1" }] }) }, "outOfSync", "ready"],
    ["a manifest without environment", { ...base, state: state({ python_path: null }) }, "synced", "environmentMissing"],
    ["no manifest, no environment", { ...base, state: state({ python_path: null, pyproject_content: null }) }, "synced", "notConfigured"],
    ["requirements without a manifest are not missing", { ...base, state: state({ pyproject_content: "", declared_dependencies: ["numpy"] }) }, "synced", "ready"],
  ] as const)("%s", (_, s, panel, summary) => {
    expect(panelStatus(s)).toBe(panel);
    expect(summaryStatus(s)).toBe(summary);
  });
});

describe("synchronisation", () => {
  it("collects the output while it runs, then clears it and reloads the state", async () => {
    let finish!: () => void;
    fake.handlers.set("sync_python", () => new Promise<null>((r) => (finish = () => r(null))));
    fake.handlers.set("get_python_state", () => state());
    const run = usePythonEnvironmentStore.getState().syncPython("/p");
    await vi.waitFor(() => expect(fake.count("sync_python")).toBe(1));
    fake.emit("python-install-output-event", "Resolved 3 packages");
    expect(usePythonEnvironmentStore.getState()).toMatchObject({ isSyncing: true, syncLog: ["Resolved 3 packages"] });
    finish();
    await run;
    expect(usePythonEnvironmentStore.getState()).toMatchObject({ isSyncing: false, syncLog: [], syncError: null, state: state() });
    expect(success).toHaveBeenCalledWith("Dependencies synced successfully");
    fake.emit("python-install-output-event", "late line");
    expect(usePythonEnvironmentStore.getState().syncLog).toEqual([]);
  });

  it("keeps the output and the error of a failed one, with a toast", async () => {
    fake.handlers.set("sync_python", () => {
      fake.emit("python-install-output-event", "error: no solution");
      throw "uv sync --group studio failed with exit code 1";
    });
    await usePythonEnvironmentStore.getState().syncPython("/p");
    expect(usePythonEnvironmentStore.getState()).toMatchObject({ isSyncing: false, syncLog: ["error: no solution"], syncError: "uv sync --group studio failed with exit code 1" });
    expect(errorToast).toHaveBeenCalledWith("Failed to sync dependencies", { description: "uv sync --group studio failed with exit code 1", duration: 10000 });
  });

  it("a failed deletion toasts, keeps the state and fails", async () => {
    usePythonEnvironmentStore.setState({ state: state() });
    fake.handlers.set("delete_venv", () => {
      throw "Permission denied";
    });
    await expect(usePythonEnvironmentStore.getState().deleteVenv("/p")).rejects.toBe("Permission denied");
    expect(errorToast).toHaveBeenCalledWith("Failed to delete virtual environment", { description: "Permission denied" });
    expect(usePythonEnvironmentStore.getState().state).toEqual(state());
  });
});

describe("the folder shown", () => {
  const venvOf = () => usePythonEnvironmentStore.getState().state?.venv_path;

  it("is read again at every opening, so a procedure reopened shows its own environment", async () => {
    fake.handlers.set("get_python_state", ({ procedureDir }) => state({ venv_path: `${procedureDir}/.venv` }));
    for (const dir of ["/a", "/b", "/a"]) {
      initializePythonEnvironment(dir);
      await vi.waitFor(() => expect(venvOf()).toBe(`${dir}/.venv`));
    }
    expect(fake.count("get_python_state")).toBe(3);
  });

  it("never takes an answer for a folder left behind, nor a sync error of one", async () => {
    let answerB!: () => void;
    fake.handlers.set("get_python_state", ({ procedureDir }) =>
      procedureDir === "/b" ? new Promise((r) => (answerB = () => r(state({ venv_path: "/b/.venv" })))) : state({ venv_path: `${procedureDir}/.venv` }),
    );
    initializePythonEnvironment("/b");
    await vi.waitFor(() => expect(fake.count("get_python_state")).toBe(1));
    initializePythonEnvironment("/a");
    await vi.waitFor(() => expect(venvOf()).toBe("/a/.venv"));
    answerB();
    await new Promise((r) => setTimeout(r, 0));
    expect(venvOf()).toBe("/a/.venv");

    fake.handlers.set("sync_python", () => {
      throw "uv sync failed";
    });
    await usePythonEnvironmentStore.getState().syncPython("/b");
    expect(usePythonEnvironmentStore.getState()).toMatchObject({ isSyncing: false, syncError: null, procedureDir: "/a" });
  });
});
