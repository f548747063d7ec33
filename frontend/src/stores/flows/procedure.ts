// Opening, loading and switching the current procedure, across the
// procedure, editor, library, run, sheet and Python environment stores: the
// run reset of a switch, the listeners, file watch and auto-save of the open
// file, an outside change or deletion of it, and the recent list.

import { toast } from "sonner";
import { commands } from "../../bindings";
import { cleanupEventListeners, setupGlobalEventListeners } from "../../eventListeners";
import { dialog } from "../../lib/shell";
import { errorToast } from "../../lib/errorToast";
import { t } from "../../i18n/translate";
import { DEFAULT_SLOTS, DEFAULT_STRATEGY, DEFAULT_WORKERS, useRuntimeStore } from "../runtimeStore";
import { useSheetStore } from "../sheetStore";
import { usePlugStore } from "../plugStore";
import { initializePythonEnvironment } from "../pythonEnvironmentStore";
import { createErrorValidation, messageOf, readError } from "../procedure/errors";
import { phasePlugsByKey, type UiPhase } from "../procedure/phases";
import { createInitialProcedureState, useProcedureStore, type ProcedureState } from "../procedure/procedureStore";
import { useEditorStore } from "../procedure/editorStore";
import { NEW_PROCEDURE_TEMPLATE, studioAddress, useProcedureLibraryStore, type PageRouter } from "../procedure/libraryStore";
import { handlePlugStatusUpdate } from "./runHandlers";
import { cleanupAutoSave, flushPendingSave, rememberValidated, saveProcedure, setupAutoSave, waitForSave } from "./save";
import { whileLive } from "./liveRun";

const procedures = () => useProcedureStore.getState();
const runtime = () => useRuntimeStore.getState();

// A file loaded or saved goes to the top of the recent list, a file gone
// leaves it.
const recents = {
  added: (file: string) => void useProcedureLibraryStore.getState().addRecentProcedure(file),
  removed: (file: string) => void useProcedureLibraryStore.getState().removeRecentProcedure(file),
};

export function setProcedureFile(file: string | null): void {
  const previous = procedures().procedure_file;
  if (file === previous) return;
  if (runtime().isRunningOrCleaningUp()) return;
  // Unsaved edits of the file being left are written now, not dropped with
  // its auto-save (the library awaits this before it switches).
  if (previous && procedures().procedures[previous]?.isDirty) void saveProcedure(previous);
  procedures().setCurrentFile(file);
  runtime().clearExecutionState();
  runtime().updateExecution({ expandedPlugKey: null });
  runtime().clearSelection();
  cleanupGlobalListeners(previous);
  cleanupAutoSave();
  procedures().setSetUpFile(null);
  const sheets = useSheetStore.getState();
  sheets.setPythonEditorOpen(false);
  sheets.setReportJsonOpen(false);
}

export async function loadProcedure(file: string, force = false): Promise<void> {
  const existing = procedures().procedures[file] ?? createInitialProcedureState(file, "");
  if (!(force || !existing.hasLoaded || !existing.config) || existing.isLoading) return;
  // A loaded procedure is not loaded again under a live run: the run view
  // (its prompts and unit forms) stays; the load follows the run's end.
  if (existing.hasLoaded && existing.config && whileLive(`load:${file}`, () => void loadProcedure(file, true).catch(() => undefined))) return;
  procedures().putProcedureState(file, existing, { ...existing, isLoading: true });
  try {
    // The text is read before the definition: an outside edit in between
    // then shows as a change and reloads, never the other way round.
    const diskText = await commands.readProcedureFile(file).catch(() => null);
    const answer = await commands.loadProcedure(file);
    rememberValidated(answer.validation, answer.config);
    procedures().putProcedureState(file, existing, {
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
    });
    const execution = answer.config.execution;
    runtime().setWorkers(execution?.workers ?? DEFAULT_WORKERS);
    runtime().setStrategy(execution?.strategy ?? DEFAULT_STRATEGY);
    runtime().setSlots(execution?.slots && execution.slots.length > 0 ? execution.slots : DEFAULT_SLOTS);
    recents.added(file);
    // Set up for the current file whenever it is not yet: on its first load
    // and again when it is reopened after switching away.
    if (procedures().procedure_file === file && procedures().setUpFile !== file) {
      procedures().setSetUpFile(file);
      await setupGlobalListeners();
      setupAutoSave();
      try {
        await commands.watchYamlFile(file);
      } catch (error) {
        console.error("Failed to setup file watcher:", error);
      }
      initializePythonEnvironment(answer.procedure_dir);
    }
  } catch (error) {
    const read = readError(error);
    const replace = (patch: Partial<ProcedureState>) => procedures().putProcedureState(file, existing, patch);
    const notFound =
      read.code === "file-not-found" ||
      (read.plain && (read.message.includes("No test YAML file found") || read.message.includes("No such file or directory")));
    if (notFound) {
      handleProjectNotFound(file, true);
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
}

export async function setupGlobalListeners(): Promise<void> {
  cleanupGlobalListeners();
  const unlisten = await setupGlobalEventListeners({
    onYamlFileChanged: (path) => void onFileChanged(path),
    onYamlFileDeleted: (path) => {
      if (path === procedures().procedure_file) handleProjectNotFound(path, true);
    },
    onPlugStatusUpdate: handlePlugStatusUpdate,
  });
  runtime().updateExecution({ globalListeners: unlisten });
}

export function cleanupGlobalListeners(file?: string | null): void {
  const listeners = runtime().execution.globalListeners;
  if (listeners) {
    cleanupEventListeners(listeners);
    runtime().updateExecution({ globalListeners: null });
  }
  // Without a file the current one; `null` (no previous file) unwatches none.
  const target = file === undefined ? procedures().procedure_file : file;
  if (target) commands.unwatchYamlFile(target).catch((error) => console.error("Failed to stop file watcher:", error));
}

export function handleProjectNotFound(file: string, showToast = true): void {
  recents.removed(file);
  if (showToast) {
    errorToast(t("StudioStoreErrors", "procedureFileInaccessible.title"), {
      description: t("StudioStoreErrors", "procedureFileInaccessible.description"),
    });
  }
  if (procedures().procedure_file === file) setProcedureFile(null);
  procedures().updateProcedureState(file, { validation: createErrorValidation("Procedure YAML file no longer exists"), hasLoaded: false });
}

// The user's answer to an outside change of a file with unsaved edits.
export async function resolveConflict(file: string, keep: "mine" | "disk"): Promise<void> {
  procedures().updateProcedureState(file, { conflict: false });
  if (keep === "mine") await saveProcedure(file);
  else await loadProcedure(file, true).catch(() => undefined);
}

async function onFileChanged(path: string, heldByRun = false): Promise<void> {
  // A save under way first ends (and records the text it wrote).
  await waitForSave(path);
  const entry = procedures().procedures[path];
  const text = await commands.readProcedureFile(path).catch(() => null);
  if (entry && text !== null && text === entry.diskText) {
    procedures().updateProcedureState(path, { pendingInternalSave: false });
    recents.added(path);
    return;
  }
  // The run keeps its view, its prompts and its unit forms; the change is
  // taken up when the run has ended, and the user is told.
  if (whileLive(`changed:${path}`, () => void onFileChanged(path, true))) return;
  // A change held by the run is loaded under its results, which stay shown.
  if (heldByRun) toast.info(t("StudioStore", "fileChanged.duringRun"));
  if (runtime().execution.mode === "run" && !heldByRun) runtime().setExecutionMode("edit");
  if (entry && (entry.isDirty || entry.isSaving)) {
    procedures().updateProcedureState(path, { conflict: true });
    return;
  }
  await loadProcedure(path, true).catch(() => undefined);
}

// A full page load, replaceable by tests.
let loadPage = (address: string) => window.location.assign(address);
export function setPageLoaderForTests(loader: (address: string) => void): void {
  loadPage = loader;
}

// Unsaved edits are written before the page or the current file changes;
// false (the failure already shown) keeps the page where it is.
async function flushed(): Promise<boolean> {
  try {
    await flushPendingSave();
    return true;
  } catch {
    return false;
  }
}

export async function openProcedureFile(file: string, setCurrent: (file: string) => void = setProcedureFile, router?: PageRouter): Promise<void> {
  try {
    if (!(await commands.fileExists(file))) {
      errorToast(t("StudioStoreErrors", "procedureFileInaccessible.title"), {
        description: t("StudioStoreErrors", "procedureFileInaccessible.description"),
      });
      return;
    }
    if (!file.endsWith(".yaml") && !file.endsWith(".yml")) {
      errorToast(t("StudioStoreErrors", "mustBeYamlFile"));
      return;
    }
    if (!(await flushed())) return;
    setCurrent(file);
    if (router) await router.navigate(studioAddress(file));
    else loadPage(studioAddress(file));
  } catch (error) {
    errorToast(t("StudioStoreErrors", "failedToLoadProcedure"), { description: messageOf(error) });
  }
}

export async function closeProcedure(router?: PageRouter): Promise<void> {
  if (!(await flushed())) return;
  if (router) await router.navigate("/");
  else loadPage("/");
}

const yamlFilter = () => [{ name: t("StudioStore", "dialog.yamlFiles"), extensions: ["yaml", "yml"] }];

export async function openProcedureFileDialog(): Promise<void> {
  let chosen: string | string[] | null;
  try {
    chosen = await dialog.open({ multiple: false, directory: false, title: t("StudioStore", "dialog.selectProcedureFile"), filters: yamlFilter() });
  } catch (error) {
    console.error("Failed to select file:", error);
    errorToast(t("StudioStoreErrors", "failedToSelectFile"));
    return;
  }
  const file = Array.isArray(chosen) ? chosen[0] : chosen;
  if (file) await openProcedureFile(file);
}

export async function createProcedureFileDialog(): Promise<void> {
  try {
    const file = await dialog.save({ title: t("StudioStore", "dialog.createProcedureFile"), defaultPath: "procedure.yaml", filters: yamlFilter() });
    if (!file) return;
    await commands.writeProcedureFile(file, NEW_PROCEDURE_TEMPLATE);
    toast.success(t("StudioStore", "toast.createdNewProcedure"));
    await openProcedureFile(file);
  } catch (error) {
    console.error("Failed to create procedure:", error);
    errorToast(t("StudioStoreErrors", "failedToCreateProcedure"));
  }
}

// The phase the run store has selected, if a phase is.
export function getSelectedPhase(): UiPhase | null {
  const selection = runtime().execution.selection;
  if (selection?.type !== "phase") return null;
  return useEditorStore.getState().getPhases().find((p) => p.key === selection.id) ?? null;
}

export function configurePhase(key: string): void {
  runtime().select("phase", key);
  useSheetStore.getState().setPhaseConfigOpen(true);
}

export function configurePlug(key: string): void {
  runtime().select("plug", key);
  usePlugStore.getState().configurePlug(key);
  useSheetStore.getState().setPlugConfigOpen(true);
}
