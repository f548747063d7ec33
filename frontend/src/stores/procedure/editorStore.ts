// Edits of the current procedure: every change goes through
// updateProcedureConfig, is saved by the auto-save about a second later, and
// the phase operations of the studio page.

import { create } from "zustand";
import { toast } from "sonner";
import { commands, type PhaseDefinition, type PhaseStage, type ProcedureDefinition, type Scope } from "../../bindings";
import { errorToast } from "../../lib/errorToast";
import { t } from "../../i18n/translate";
import { commandTitle, type CommandEntry } from "../../lib/hotkeys";
import { useRuntimeStore } from "../runtimeStore";
import { useSheetStore } from "../sheetStore";
import { usePlugStore } from "../plugStore";
import { messageOf } from "./errors";
import { convertPhasesToUI, phasePlugsByKey, pythonReferences, type UiPhase } from "./phases";
import { changedDuringEndedRun, useProcedureStore, selectCurrentProcedureState, whileLive, type ProcedureState } from "./procedureStore";

export const AUTO_SAVE_DELAY_MS = 1000;

// Saves under way, by file: a second save waits for the first, and a change
// event of the file waits so that it can tell the window's own write apart.
const saving = new Map<string, Promise<boolean>>();

export function waitForSave(file: string): Promise<unknown> {
  return saving.get(file) ?? Promise.resolve();
}

export function saveFailedToastId(file: string): string {
  return `save-failed:${file}`;
}

// Why the procedure cannot be changed now: a run is live (started, or
// cleaning up) and runs the file as it was; null when it can.
export function editLockReason(): string | null {
  return useRuntimeStore.getState().isRunningOrCleaningUp() ? t("StudioStore", "editLocked") : null;
}

// A palette entry that writes the procedure, disabled (with its reason)
// while a run is live.
export function writesProcedure(entry: CommandEntry): CommandEntry {
  const reason = editLockReason();
  return reason ? { ...entry, disabled: true, disabledReason: reason } : entry;
}

type EditorState = {
  _autoSaveUnsubscribe: (() => void) | null;
  _autoSaveTimer: ReturnType<typeof setTimeout> | null;
  updateProcedureConfig(update: (config: ProcedureDefinition) => ProcedureDefinition): void;
  // Resolves true when the file now holds the configuration.
  saveProcedure(file: string): Promise<boolean>;
  flushPendingSave(): Promise<void>;
  setupAutoSave(): void;
  cleanupAutoSave(): void;
  getPhases(): UiPhase[];
  getSelectedPhase(): UiPhase | null;
  updatePhase(key: string, patch: Partial<UiPhase>): void;
  togglePhase(key: string, enabled: boolean): void;
  reorderPhases(list: UiPhase[], keepDependencies?: boolean): void;
  configurePhase(key: string): void;
  addPhase(stage: PhaseStage | string, scope?: Scope): void;
  deletePhase(key: string): void;
  getCommands(): CommandEntry[];
};

const STAGE_LISTS = ["setup", "main", "teardown"] as const;

function currentEntry() {
  return selectCurrentProcedureState(useProcedureStore.getState());
}

// The plugs a phase uses are inferred from its Python function by the
// load's validation: a save that changed a phase's function asks for them
// again (the configuration in memory stays as it is); only the latest
// answer of a file is taken.
const inferenceAsked = new Map<string, number>();
async function refreshPlugInference(file: string, saved: ProcedureDefinition): Promise<void> {
  const entry = useProcedureStore.getState().procedures[file];
  if (!entry?.validation || pythonReferences(saved) === validatedReferences.get(entry.validation)) return;
  const asked = (inferenceAsked.get(file) ?? 0) + 1;
  inferenceAsked.set(file, asked);
  try {
    const answer = await commands.loadProcedure(file);
    rememberValidated(answer.validation, answer.config);
    const now = useProcedureStore.getState().procedures[file];
    if (!now?.config || inferenceAsked.get(file) !== asked) return;
    useProcedureStore.getState().updateProcedureState(file, { validation: answer.validation, phasePlugs: phasePlugsByKey(now.config, answer.validation) });
  } catch (error) {
    console.error("Failed to refresh the phases' plugs:", error);
  }
}

// The phases' Python references each validation was made for.
const validatedReferences = new WeakMap<object, string>();
export function rememberValidated(validation: object | null, config: ProcedureDefinition | null): void {
  if (validation && config) validatedReferences.set(validation, pythonReferences(config));
}

export const useEditorStore = create<EditorState>()((set, get) => ({
  _autoSaveUnsubscribe: null,
  _autoSaveTimer: null,

  updateProcedureConfig(update) {
    const store = useProcedureStore.getState();
    const entry = selectCurrentProcedureState(store);
    if (!entry?.config) return;
    store.updateProcedureState(entry.procedure_file, { config: update(entry.config), isDirty: true, revision: entry.revision + 1 });
  },

  saveProcedure(file) {
    const running = saving.get(file);
    // A save asked for while one runs writes after it, with the edits made
    // meanwhile.
    if (running) return running.then(() => (useProcedureStore.getState().procedures[file]?.isDirty ? get().saveProcedure(file) : true));
    const store = useProcedureStore.getState();
    const entry = store.procedures[file];
    if (!entry?.config) return Promise.resolve(false);
    // The file is never written under a live run: an edit made then (a
    // sheet opened before the run) stays in memory and is written when the
    // run has ended, unless the file changed meanwhile (then the user
    // chooses between the two, as for any outside change).
    const afterRun = () => void (changedDuringEndedRun(file) || get().saveProcedure(file));
    if (whileLive(`save:${file}`, afterRun)) return Promise.resolve(false);
    const config = entry.config;
    if (!config.name || !config.version) {
      console.error("❌ Cannot save: config missing required fields (name or version)", config);
      errorToast(t("StudioStoreErrors", "missingNameOrVersion"));
      return Promise.resolve(false);
    }
    const revision = entry.revision;
    store.updateProcedureState(file, { isSaving: true, pendingInternalSave: true });
    const run = (async () => {
      try {
        await commands.saveYamlConfig(file, JSON.stringify(config));
      } catch (error) {
        console.error("Failed to save procedure:", error);
        const message = messageOf(error);
        errorToast(t("StudioStoreErrors", "failedToSaveProcedure"), { description: message, id: saveFailedToastId(file), duration: Infinity });
        // The edits stay unsaved: marked, and written again at the next edit,
        // at Save, before a run and before the current file changes.
        useProcedureStore
          .getState()
          .updateProcedureState(file, { isSaving: false, pendingInternalSave: false, isDirty: true, saveError: message, failedRevision: revision });
        return false;
      }
      const diskText = await commands.readProcedureFile(file).catch(() => null);
      const now = useProcedureStore.getState().procedures[file];
      const hadFailed = now?.saveError != null;
      useProcedureStore.getState().updateProcedureState(file, {
        isSaving: false,
        isDirty: now ? now.revision !== revision : false,
        lastSavedAt: new Date(),
        saveError: null,
        failedRevision: null,
        diskText,
      });
      if (hadFailed) toast.dismiss(saveFailedToastId(file));
      void refreshPlugInference(file, config);
      return true;
    })();
    saving.set(file, run);
    void run.finally(() => {
      if (saving.get(file) === run) saving.delete(file);
    });
    return run;
  },

  async flushPendingSave() {
    const timer = get()._autoSaveTimer;
    if (timer) clearTimeout(timer);
    set({ _autoSaveTimer: null });
    const entry = currentEntry();
    if (!entry) return;
    await waitForSave(entry.procedure_file);
    const after = currentEntry();
    if (after?.isDirty && !(await get().saveProcedure(after.procedure_file))) {
      throw new Error(t("StudioStoreErrors", "failedToSaveProcedure"));
    }
  },

  setupAutoSave() {
    const file = useProcedureStore.getState().procedure_file;
    if (!file) return;
    get().cleanupAutoSave();
    // A failed save is tried again at the next edit, not every second; an
    // outside change waiting for the user's choice holds the auto-save.
    const held = (entry: ProcedureState | undefined) =>
      !entry || entry.conflict || (entry.saveError !== null && entry.failedRevision === entry.revision);
    const unsubscribe = useProcedureStore.subscribe((state) => {
      const entry = state.procedures[file];
      if (!entry?.isDirty || held(entry)) return;
      const pending = get()._autoSaveTimer;
      if (pending) clearTimeout(pending);
      const timer = setTimeout(() => {
        if (get()._autoSaveTimer === timer) set({ _autoSaveTimer: null });
        if (!held(useProcedureStore.getState().procedures[file])) void get().saveProcedure(file);
      }, AUTO_SAVE_DELAY_MS);
      set({ _autoSaveTimer: timer });
    });
    set({ _autoSaveUnsubscribe: unsubscribe });
  },

  cleanupAutoSave() {
    const { _autoSaveUnsubscribe, _autoSaveTimer } = get();
    _autoSaveUnsubscribe?.();
    if (_autoSaveTimer) clearTimeout(_autoSaveTimer);
    set({ _autoSaveUnsubscribe: null, _autoSaveTimer: null });
  },

  getPhases() {
    const entry = currentEntry();
    return convertPhasesToUI(entry?.config ?? null, entry?.validation ?? null, entry?.phasePlugs);
  },

  getSelectedPhase() {
    const selection = useRuntimeStore.getState().execution.selection;
    if (selection?.type !== "phase") return null;
    return get().getPhases().find((p) => p.key === selection.id) ?? null;
  },

  updatePhase(key, patch) {
    const phase = get().getPhases().find((p) => p.key === key);
    if (!phase) return;
    get().updateProcedureConfig((config) => ({
      ...config,
      [phase.stage]: (config[phase.stage] ?? []).map((p) => (p.key === key ? ({ ...p, ...patch } as PhaseDefinition) : p)),
    }));
  },

  togglePhase(key, enabled) {
    get().updatePhase(key, { enabled });
  },

  reorderPhases(list, keepDependencies = false) {
    get().updateProcedureConfig((config) => {
      const next: ProcedureDefinition = { ...config };
      for (const stage of STAGE_LISTS) {
        const old = new Map((config[stage] ?? []).map((p) => [p.key, p]));
        const rebuilt: PhaseDefinition[] = [];
        for (const item of list) {
          if (item.stage !== stage) continue;
          const phase = old.get(item.key);
          if (!phase) continue;
          rebuilt.push(keepDependencies ? { ...phase, depends_on: item.depends_on ?? [] } : phase);
        }
        if (config[stage] !== undefined || rebuilt.length > 0) next[stage] = rebuilt;
      }
      return next;
    });
  },

  configurePhase(key) {
    useRuntimeStore.getState().select("phase", key);
    useSheetStore.getState().setPhaseConfigOpen(true);
  },

  addPhase(stage, scope) {
    const keys = new Set(get().getPhases().map((p) => p.key));
    let n = 1;
    while (keys.has(`phase_${n}`)) n++;
    const list = stage === "setup" || stage === "teardown" ? stage : "main";
    const phase: PhaseDefinition = { key: `phase_${n}`, name: `New Phase ${n}`, enabled: true, measurements: [], depends_on: [] };
    if (scope) phase.scope = scope;
    get().updateProcedureConfig((config) => ({ ...config, [list]: [...(config[list] ?? []), phase] }));
    toast.success(t("PhaseEdit", "phaseAdded"));
  },

  deletePhase(key) {
    const phase = get().getPhases().find((p) => p.key === key);
    if (!phase) return;
    get().updateProcedureConfig((config) => ({ ...config, [phase.stage]: (config[phase.stage] ?? []).filter((p) => p.key !== key) }));
    toast.success(t("PhaseEdit", "phaseDeleted"));
  },

  getCommands() {
    const execution = useRuntimeStore.getState().execution;
    const selection = execution.selection;
    const out: CommandEntry[] = [];
    if (selection?.type === "phase") {
      const phase = get().getSelectedPhase();
      const expanded = execution.expandedPhaseId === selection.id;
      out.push(
        {
          id: "toggle-expand-phase",
          title: commandTitle(expanded ? "collapsePhase" : "expandPhase"),
          description: expanded ? "Collapse phase details" : "Expand phase details",
          group: "phase",
          action: () => useRuntimeStore.getState().togglePhaseExpansion(selection.id),
        },
        writesProcedure({ id: "configure-phase", title: commandTitle("configurePhase"), description: "Edit phase configuration", group: "phase", hotkey: "$mod+I", action: () => get().configurePhase(selection.id) }),
        writesProcedure({
          id: "toggle-phase-enable",
          title: commandTitle(phase?.enabled === false ? "enablePhase" : "disablePhase"),
          description: phase?.enabled === false ? "Enable this phase" : "Disable this phase",
          group: "phase",
          action: () => get().togglePhase(selection.id, phase?.enabled === false),
        }),
        {
          id: "edit-phase-python",
          title: commandTitle("editPhasePython"),
          description: "Open phase Python file in editor",
          group: "phase",
          action: () => useSheetStore.getState().openPythonEditorForPhase(selection.id),
        },
        writesProcedure({ id: "delete-phase", title: commandTitle("deletePhase"), description: "Remove this phase", group: "phase", action: () => get().deletePhase(selection.id) }),
      );
    }
    if (selection?.type === "plug") {
      const expanded = execution.expandedPlugKey === selection.id;
      out.push(
        {
          id: "toggle-expand-plug",
          title: commandTitle(expanded ? "collapsePlug" : "expandPlug"),
          description: expanded ? "Collapse plug details" : "Expand plug details",
          group: "plug",
          action: () => useRuntimeStore.getState().togglePlugExpansion(selection.id),
        },
        writesProcedure({
          id: "configure-plug",
          title: commandTitle("configurePlug"),
          description: "Edit plug configuration",
          group: "plug",
          hotkey: "$mod+I",
          action: () => {
            useRuntimeStore.getState().select("plug", selection.id);
            usePlugStore.getState().configurePlug(selection.id);
            useSheetStore.getState().setPlugConfigOpen(true);
          },
        }),
      );
    }
    return out;
  },
}));
