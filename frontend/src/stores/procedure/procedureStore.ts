// Every procedure file opened in this window, with its loaded configuration,
// its validation and its load and save flags, and which one is current.

import { create } from "zustand";
import { toast } from "sonner";
import { commands, type ProcedureDefinition, type ValidationResult } from "../../bindings";
import { setupGlobalEventListeners, cleanupEventListeners } from "../../eventListeners";
import { errorToast } from "../../lib/errorToast";
import { t } from "../../i18n/translate";
import { useRuntimeStore, DEFAULT_SLOTS, DEFAULT_STRATEGY, DEFAULT_WORKERS } from "../runtimeStore";
import { useSheetStore } from "../sheetStore";
import { initializePythonEnvironment } from "../pythonEnvironmentStore";
import { createErrorValidation, readError } from "./errors";
import { rememberValidated, useEditorStore, waitForSave } from "./editorStore";
import { convertPhasesToUI, phasePlugsByKey, type PhasePlugs, type UiPhase } from "./phases";

export { createErrorValidation, hasValidationErrors, countValidationIssues } from "./errors";

export type ProcedureState = {
  procedure_file: string;
  procedure_dir: string;
  config: ProcedureDefinition | null;
  validation: ValidationResult | null;
  // The validation's inferred plugs by phase key, taken at the load.
  phasePlugs: PhasePlugs;
  isLoading: boolean;
  isSaving: boolean;
  isDirty: boolean;
  lastSavedAt: Date | null;
  pendingInternalSave: boolean;
  hasLoaded: boolean;
  // Bumped by every edit; a save clears `isDirty` only when the revision it
  // wrote is still the current one.
  revision: number;
  // The message of the last failed save and the revision it tried to write;
  // cleared by the next successful save.
  saveError: string | null;
  failedRevision: number | null;
  // The file's text as this window last read or wrote it: a change event
  // whose text equals it is the window's own save.
  diskText: string | null;
  // The file changed outside while the entry had unsaved edits: the user
  // chooses between the two (auto-save waits).
  conflict: boolean;
};

export function createInitialProcedureState(procedure_file: string, procedure_dir: string): ProcedureState {
  return {
    procedure_file,
    procedure_dir,
    config: null,
    validation: null,
    phasePlugs: {},
    isLoading: false,
    isSaving: false,
    isDirty: false,
    lastSavedAt: null,
    pendingInternalSave: false,
    hasLoaded: false,
    revision: 0,
    saveError: null,
    failedRevision: null,
    diskText: null,
    conflict: false,
  };
}

type Store = {
  procedures: Record<string, ProcedureState>;
  procedure_file: string | null;
  // The file whose listeners, watch and auto-save are in place.
  setUpFile: string | null;
  setProcedureFile(file: string | null): void;
  loadProcedure(file: string, force?: boolean): Promise<void>;
  setupGlobalListeners(): Promise<void>;
  cleanupGlobalListeners(file?: string | null): void;
  handleProjectNotFound(file: string, showToast?: boolean): void;
  updateProcedureState(file: string, patch: Partial<ProcedureState>): void;
  // The user's answer to an outside change of a file with unsaved edits.
  resolveConflict(file: string, keep: "mine" | "disk"): Promise<void>;
};

export const useProcedureStore = create<Store>()((set, get) => ({
  procedures: {},
  procedure_file: null,
  setUpFile: null,

  updateProcedureState(file, patch) {
    set((s) => {
      const entry = s.procedures[file];
      if (!entry) return s;
      return { procedures: { ...s.procedures, [file]: { ...entry, ...patch } } };
    });
  },

  setProcedureFile(file) {
    const previous = get().procedure_file;
    if (file === previous) return;
    const runtime = useRuntimeStore.getState();
    if (runtime.isRunningOrCleaningUp()) return;
    // Unsaved edits of the file being left are written now, not dropped with
    // its auto-save (the library awaits this before it switches).
    if (previous && get().procedures[previous]?.isDirty) void useEditorStore.getState().saveProcedure(previous);
    set({ procedure_file: file });
    runtime.clearExecutionState();
    runtime.updateExecution({ expandedPlugKey: null });
    runtime.clearSelection();
    get().cleanupGlobalListeners(previous);
    useEditorStore.getState().cleanupAutoSave();
    set({ setUpFile: null });
    const sheets = useSheetStore.getState();
    sheets.setPythonEditorOpen(false);
    sheets.setReportJsonOpen(false);
  },

  async loadProcedure(file, force = false) {
    const existing = get().procedures[file] ?? createInitialProcedureState(file, "");
    if (!(force || !existing.hasLoaded || !existing.config) || existing.isLoading) return;
    // A loaded procedure is not loaded again under a live run: the run view
    // (its prompts and unit forms) stays; the load follows the run's end.
    if (existing.hasLoaded && existing.config && whileLive(`load:${file}`, () => void get().loadProcedure(file, true).catch(() => undefined))) return;
    set((s) => ({ procedures: { ...s.procedures, [file]: { ...existing, isLoading: true } } }));
    try {
      // The text is read before the definition: an outside edit in between
      // then shows as a change and reloads, never the other way round.
      const diskText = await commands.readProcedureFile(file).catch(() => null);
      const answer = await commands.loadProcedure(file);
      rememberValidated(answer.validation, answer.config);
      set((s) => ({
        procedures: {
          ...s.procedures,
          [file]: {
            ...(s.procedures[file] ?? existing),
            procedure_file: file,
            procedure_dir: answer.procedure_dir,
            config: answer.config,
            validation: answer.validation,
            phasePlugs: phasePlugsByKey(answer.config, answer.validation),
            isLoading: false,
            isDirty: false,
            hasLoaded: true,
            saveError: null,
            failedRevision: null,
            conflict: false,
            diskText,
          },
        },
      }));
      const execution = answer.config.execution;
      const runtime = useRuntimeStore.getState();
      runtime.setWorkers(execution?.workers ?? DEFAULT_WORKERS);
      runtime.setStrategy(execution?.strategy ?? DEFAULT_STRATEGY);
      runtime.setSlots(execution?.slots && execution.slots.length > 0 ? execution.slots : DEFAULT_SLOTS);
      recents.added(file);
      // Set up for the current file whenever it is not yet: on its first load
      // and again when it is reopened after switching away.
      if (get().procedure_file === file && get().setUpFile !== file) {
        set({ setUpFile: file });
        await get().setupGlobalListeners();
        useEditorStore.getState().setupAutoSave();
        try {
          await commands.watchYamlFile(file);
        } catch (error) {
          console.error("Failed to setup file watcher:", error);
        }
        initializePythonEnvironment(answer.procedure_dir);
      }
    } catch (error) {
      const read = readError(error);
      const replace = (patch: Partial<ProcedureState>) =>
        set((s) => ({ procedures: { ...s.procedures, [file]: { ...(s.procedures[file] ?? existing), ...patch } } }));
      const notFound =
        read.code === "file-not-found" ||
        (read.plain && (read.message.includes("No test YAML file found") || read.message.includes("No such file or directory")));
      if (notFound) {
        get().handleProjectNotFound(file, true);
        replace({ isLoading: false });
        throw error;
      }
      if (read.code === "yaml-parse-error" || (read.plain && read.message.includes("Failed to parse YAML"))) {
        replace({ procedure_dir: "", config: null, isLoading: false, hasLoaded: true, validation: createErrorValidation(read.message) });
        errorToast(t("StudioStoreErrors", "yamlSyntaxError.title"), { description: t("StudioStoreErrors", "yamlSyntaxError.description") });
        return;
      }
      replace({ procedure_dir: "", config: null, isLoading: false, hasLoaded: false, validation: createErrorValidation(read.message) });
      errorToast(t("StudioStoreErrors", "failedToLoadProcedure"), { description: read.message });
      throw new Error(`Failed to load procedure: ${read.message}`);
    }
  },

  async setupGlobalListeners() {
    get().cleanupGlobalListeners();
    const unlisten = await setupGlobalEventListeners({
      onYamlFileChanged: (path) => void onFileChanged(path),
      onYamlFileDeleted: (path) => {
        if (path === get().procedure_file) get().handleProjectNotFound(path, true);
      },
      onPlugStatusUpdate: (payload) => plugStatusHandler?.(payload),
    });
    useRuntimeStore.getState().updateExecution({ globalListeners: unlisten });
  },

  cleanupGlobalListeners(file) {
    const runtime = useRuntimeStore.getState();
    const listeners = runtime.execution.globalListeners;
    if (listeners) {
      cleanupEventListeners(listeners);
      runtime.updateExecution({ globalListeners: null });
    }
    // Without a file the current one; `null` (no previous file) unwatches none.
    const target = file === undefined ? get().procedure_file : file;
    if (target) commands.unwatchYamlFile(target).catch((error) => console.error("Failed to stop file watcher:", error));
  },

  handleProjectNotFound(file, showToast = true) {
    recents.removed(file);
    if (showToast) {
      errorToast(t("StudioStoreErrors", "procedureFileInaccessible.title"), {
        description: t("StudioStoreErrors", "procedureFileInaccessible.description"),
      });
    }
    if (get().procedure_file === file) get().setProcedureFile(null);
    get().updateProcedureState(file, { validation: createErrorValidation("Procedure YAML file no longer exists"), hasLoaded: false });
  },

  async resolveConflict(file, keep) {
    get().updateProcedureState(file, { conflict: false });
    if (keep === "mine") await useEditorStore.getState().saveProcedure(file);
    else await get().loadProcedure(file, true).catch(() => undefined);
  },
}));

// The recent list (the library) hands its handlers here: a file loaded or
// saved goes to the top of the list, a file gone leaves it.
export type RecentHandlers = { added(file: string): void; removed(file: string): void };
let recents: RecentHandlers = { added: () => {}, removed: () => {} };
export function setRecentHandlers(handlers: RecentHandlers): void {
  recents = handlers;
}

// The run side hands its plug status handler here.
let plugStatusHandler: ((payload: import("../../bindings").PlugStatusUpdateEvent) => void) | null = null;
export function setPlugStatusHandler(handler: typeof plugStatusHandler): void {
  plugStatusHandler = handler;
}

// Work held back while a run is live (started, or cleaning up), done when
// it has ended, once per kind and file.
const afterRun = new Map<string, () => void>();
// The ids whose work is being done at a run's end, while it is.
let dueAtRunEnd: ReadonlySet<string> = new Set();
let runEndWatch: (() => void) | null = null;
const isLive = (e: { isRunning: boolean; isCleaningUp: boolean }) => e.isRunning || e.isCleaningUp;

// Runs `work` after the live run, if one is live; says whether it waits.
export function whileLive(id: string, work: () => void): boolean {
  if (!isLive(useRuntimeStore.getState().execution)) return false;
  afterRun.set(id, work);
  runEndWatch ??= useRuntimeStore.subscribe((state, previous) => {
    if (!isLive(previous.execution) || isLive(state.execution)) return;
    const due = [...afterRun];
    afterRun.clear();
    dueAtRunEnd = new Set(due.map(([id]) => id));
    try {
      for (const [, job] of due) job();
    } finally {
      dueAtRunEnd = new Set();
    }
  });
  return true;
}

// Whether the file changed on disk during the run that has just ended (its
// change is being taken up: a held save then waits for the user's choice).
export function changedDuringEndedRun(file: string): boolean {
  return dueAtRunEnd.has(`changed:${file}`);
}

async function onFileChanged(path: string, heldByRun = false): Promise<void> {
  const store = useProcedureStore.getState();
  // A save under way first ends (and records the text it wrote).
  await waitForSave(path);
  const entry = useProcedureStore.getState().procedures[path];
  const text = await commands.readProcedureFile(path).catch(() => null);
  if (entry && text !== null && text === entry.diskText) {
    store.updateProcedureState(path, { pendingInternalSave: false });
    recents.added(path);
    return;
  }
  // The run keeps its view, its prompts and its unit forms; the change is
  // taken up when the run has ended, and the user is told.
  if (whileLive(`changed:${path}`, () => void onFileChanged(path, true))) return;
  // A change held by the run is loaded under its results, which stay shown.
  if (heldByRun) toast.info(t("StudioStore", "fileChanged.duringRun"));
  const runtime = useRuntimeStore.getState();
  if (runtime.execution.mode === "run" && !heldByRun) runtime.setExecutionMode("edit");
  if (entry && (entry.isDirty || entry.isSaving)) {
    store.updateProcedureState(path, { conflict: true });
    return;
  }
  await store.loadProcedure(path, true).catch(() => undefined);
}

export const selectCurrentProcedureState = (s: Store): ProcedureState | null =>
  s.procedure_file ? (s.procedures[s.procedure_file] ?? null) : null;
export const selectCurrentProcedureConfig = (s: Store) => selectCurrentProcedureState(s)?.config ?? null;
export const selectCurrentProcedureValidation = (s: Store) => selectCurrentProcedureState(s)?.validation ?? null;
export const selectCurrentProcedureDir = (s: Store) => selectCurrentProcedureState(s)?.procedure_dir ?? null;
export function selectShouldShowReports(): boolean {
  const { execution } = useRuntimeStore.getState();
  return execution.mode === "run" && !execution.isRunning && !execution.isCleaningUp;
}

// The current procedure's phases, recomputed when its configuration or
// validation changes.
const phaseCache = new WeakMap<ProcedureDefinition, { validation: ValidationResult | null; phases: UiPhase[] }>();
// One empty list, so that a subscriber sees no change while nothing is loaded.
const NO_PHASES: UiPhase[] = [];
export function currentPhases(entry: ProcedureState | null): UiPhase[] {
  if (!entry?.config) return NO_PHASES;
  const cached = phaseCache.get(entry.config);
  if (cached && cached.validation === entry.validation) return cached.phases;
  const phases = convertPhasesToUI(entry.config, entry.validation, entry.phasePlugs);
  phaseCache.set(entry.config, { validation: entry.validation, phases });
  return phases;
}

export function usePhases(): UiPhase[] {
  return useProcedureStore((s) => currentPhases(selectCurrentProcedureState(s)));
}
