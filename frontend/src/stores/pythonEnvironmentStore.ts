// What the front end knows of a procedure folder's Python environment: the
// back end's answer for the folder last asked about, and the output and
// error of the running or last failed synchronisation.

import { create } from "zustand";
import { toast } from "sonner";
import { commands, events, type PythonState } from "../bindings";
import { errorToast } from "../lib/errorToast";
import { missingRequirements } from "../lib/python/requirements";
import { t } from "../i18n/translate";
import { messageOf } from "./procedure/errors";

type PythonEnvironmentState = {
  state: PythonState | null;
  isSyncing: boolean;
  syncLog: string[];
  syncError: string | null;
  loadState(procedureDir: string): Promise<void>;
  syncPython(procedureDir: string): Promise<void>;
  deleteVenv(procedureDir: string): Promise<void>;
};

export const usePythonEnvironmentStore = create<PythonEnvironmentState>()((set, get) => ({
  state: null,
  isSyncing: false,
  syncLog: [],
  syncError: null,

  async loadState(procedureDir) {
    try {
      set({ state: await commands.getPythonState(procedureDir) });
    } catch (error) {
      console.error("Failed to load Python state:", error);
      set({ state: null });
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
      set({ syncError: message, isSyncing: false });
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

// The first successful load of each procedure folder since the start.
const initialized = new Set<string>();
export function initializePythonEnvironment(procedureDir: string): void {
  if (!procedureDir || initialized.has(procedureDir)) return;
  initialized.add(procedureDir);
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
