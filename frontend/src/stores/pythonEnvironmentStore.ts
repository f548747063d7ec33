// What the front end knows of the current procedure folder's Python
// environment: the back end's answer for that folder, and the output and
// error of the running or last failed synchronisation. An answer for
// another folder (asked before the user opened this one) is dropped.

import { create } from "zustand";
import { toast } from "sonner";
import { commands, events, type PythonState } from "../bindings";
import { errorToast } from "../lib/errorToast";
import { missingRequirements } from "../lib/python/requirements";
import { t } from "../i18n/translate";
import { messageOf } from "./procedure/errors";

type PythonEnvironmentState = {
  // The folder whose environment the store holds.
  procedureDir: string | null;
  state: PythonState | null;
  isSyncing: boolean;
  syncLog: string[];
  syncError: string | null;
  loadState(procedureDir: string): Promise<void>;
  syncPython(procedureDir: string): Promise<void>;
  deleteVenv(procedureDir: string): Promise<void>;
};

// Only the latest load applies: an earlier answer arriving after it is stale.
let latestLoad = 0;

export const usePythonEnvironmentStore = create<PythonEnvironmentState>()((set, get) => ({
  procedureDir: null,
  state: null,
  isSyncing: false,
  syncLog: [],
  syncError: null,

  async loadState(procedureDir) {
    if (get().procedureDir === null) set({ procedureDir });
    const ticket = ++latestLoad;
    const current = () => ticket === latestLoad && get().procedureDir === procedureDir;
    try {
      const state = await commands.getPythonState(procedureDir);
      if (current()) set({ state });
    } catch (error) {
      console.error("Failed to load Python state:", error);
      if (current()) set({ state: null });
    }
  },

  async syncPython(procedureDir) {
    set({ isSyncing: true, syncLog: [], syncError: null });
    let unlisten: (() => void) | null = null;
    try {
      unlisten = await events.pythonInstallOutputEvent.listen((event) => set((s) => ({ syncLog: [...s.syncLog, String(event.payload)] })));
      await commands.syncPython(procedureDir);
    } catch (error) {
      const message = messageOf(error);
      // The failure of another folder's sync is not this folder's.
      set(get().procedureDir === procedureDir || get().procedureDir === null ? { syncError: message, isSyncing: false } : { isSyncing: false });
      console.error("Failed to sync dependencies:", error);
      errorToast(t("Python", "errors.failedToSync"), { description: message, duration: 10000 });
      return;
    } finally {
      unlisten?.();
    }
    set({ isSyncing: false, syncLog: [] });
    toast.success(t("Python", "toast.dependenciesSynced"));
    await get().loadState(procedureDir);
  },

  async deleteVenv(procedureDir) {
    try {
      await commands.deleteVenv(procedureDir);
    } catch (error) {
      console.error("Error deleting venv:", error);
      errorToast(t("Python", "errors.failedToDelete"), { description: messageOf(error) });
      throw error;
    }
    await get().loadState(procedureDir);
    toast.success(t("Python", "toast.venvDeleted"));
  },
}));

// Every opening of a procedure: its folder becomes the store's, and its
// environment is read again (it may have changed while another was open).
export function initializePythonEnvironment(procedureDir: string): void {
  if (!procedureDir) return;
  const store = usePythonEnvironmentStore.getState();
  if (store.procedureDir !== procedureDir) {
    usePythonEnvironmentStore.setState({ procedureDir, state: null, syncError: null, syncLog: store.isSyncing ? store.syncLog : [] });
  }
  usePythonEnvironmentStore
    .getState()
    .loadState(procedureDir)
    .catch((error) => console.error("Failed to initialize Python environment:", error));
}

// The values the displays derive from the store.
export type EnvironmentView = {
  manifestExists: boolean;
  environmentExists: boolean;
  missing: string[];
  logShowsFailure: boolean;
};

export function environmentView(s: Pick<PythonEnvironmentState, "state" | "syncLog">): EnvironmentView {
  const state = s.state;
  const manifestExists = !!state?.pyproject_content;
  return {
    manifestExists,
    environmentExists: !!state?.python_path,
    missing: manifestExists && state ? missingRequirements(state.declared_dependencies, state.installed_packages) : [],
    logShowsFailure: s.syncLog.some((line) => /error|failed/.test(line.toLowerCase())),
  };
}

export type PanelStatus = "syncing" | "syncFailed" | "outOfSync" | "synced";

// The panel's status row. A sync error reads "Sync failed" even when the
// failed synchronisation printed nothing.
export function panelStatus(s: Pick<PythonEnvironmentState, "state" | "syncLog" | "isSyncing" | "syncError">): PanelStatus {
  const view = environmentView(s);
  if (s.isSyncing) return "syncing";
  if (view.logShowsFailure || s.syncError !== null) return "syncFailed";
  if (view.missing.length > 0) return "outOfSync";
  return "synced";
}

export type SummaryStatus = "syncFailed" | "environmentMissing" | "ready" | "notConfigured";

export function summaryStatus(s: Pick<PythonEnvironmentState, "state" | "syncLog" | "syncError">): SummaryStatus {
  const view = environmentView(s);
  if (s.syncError !== null) return "syncFailed";
  if (view.manifestExists && !view.environmentExists) return "environmentMissing";
  if (view.manifestExists || view.environmentExists) return "ready";
  return "notConfigured";
}
