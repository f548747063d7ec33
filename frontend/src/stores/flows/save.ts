// Saving the open procedure: a save on request, the auto-save about a
// second after the last edit, and the pending save written before a run, a
// page change or a switch of file. The file is never written under a live
// run.

import { toast } from "sonner";
import { commands, type ProcedureDefinition } from "../../bindings";
import { errorToast } from "../../lib/errorToast";
import { t } from "../../i18n/translate";
import { messageOf } from "../procedure/errors";
import { phasePlugsByKey, pythonReferences } from "../procedure/phases";
import { selectCurrentProcedureState, useProcedureStore, type ProcedureState } from "../procedure/procedureStore";
import { changedDuringEndedRun, whileLive } from "./liveRun";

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

const procedures = () => useProcedureStore.getState();
const currentEntry = () => selectCurrentProcedureState(procedures());

// The phases' Python references each validation was made for.
const validatedReferences = new WeakMap<object, string>();
export function rememberValidated(validation: object | null, config: ProcedureDefinition | null): void {
  if (validation && config) validatedReferences.set(validation, pythonReferences(config));
}

// The plugs a phase uses are inferred from its Python function by the
// load's validation: a save that changed a phase's function asks for them
// again (the configuration in memory stays as it is); only the latest
// answer of a file is taken.
const inferenceAsked = new Map<string, number>();
async function refreshPlugInference(file: string, saved: ProcedureDefinition): Promise<void> {
  const entry = procedures().procedures[file];
  if (!entry?.validation || pythonReferences(saved) === validatedReferences.get(entry.validation)) return;
  const asked = (inferenceAsked.get(file) ?? 0) + 1;
  inferenceAsked.set(file, asked);
  try {
    const answer = await commands.loadProcedure(file);
    rememberValidated(answer.validation, answer.config);
    const now = procedures().procedures[file];
    if (!now?.config || inferenceAsked.get(file) !== asked) return;
    procedures().updateProcedureState(file, { validation: answer.validation, phasePlugs: phasePlugsByKey(now.config, answer.validation) });
  } catch (error) {
    console.error("Failed to refresh the phases' plugs:", error);
  }
}

// Resolves true when the file now holds the configuration.
export function saveProcedure(file: string): Promise<boolean> {
  const running = saving.get(file);
  // A save asked for while one runs writes after it, with the edits made
  // meanwhile.
  if (running) return running.then(() => (procedures().procedures[file]?.isDirty ? saveProcedure(file) : true));
  const store = procedures();
  const entry = store.procedures[file];
  if (!entry?.config) return Promise.resolve(false);
  // The file is never written under a live run: an edit made then (a
  // sheet opened before the run) stays in memory and is written when the
  // run has ended, unless the file changed meanwhile (then the user
  // chooses between the two, as for any outside change).
  const afterRun = () => void (changedDuringEndedRun(file) || saveProcedure(file));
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
      procedures().updateProcedureState(file, { isSaving: false, pendingInternalSave: false, isDirty: true, saveError: message, failedRevision: revision });
      return false;
    }
    const diskText = await commands.readProcedureFile(file).catch(() => null);
    const now = procedures().procedures[file];
    const hadFailed = now?.saveError != null;
    procedures().updateProcedureState(file, {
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
}

let autoSaveUnsubscribe: (() => void) | null = null;
let autoSaveTimer: ReturnType<typeof setTimeout> | null = null;

// Writes the current file's unsaved edits now; throws when the save fails
// (its toast already shown).
export async function flushPendingSave(): Promise<void> {
  if (autoSaveTimer) clearTimeout(autoSaveTimer);
  autoSaveTimer = null;
  const entry = currentEntry();
  if (!entry) return;
  await waitForSave(entry.procedure_file);
  const after = currentEntry();
  if (after?.isDirty && !(await saveProcedure(after.procedure_file))) {
    throw new Error(t("StudioStoreErrors", "failedToSaveProcedure"));
  }
}

export function setupAutoSave(): void {
  const file = procedures().procedure_file;
  if (!file) return;
  cleanupAutoSave();
  // A failed save is tried again at the next edit, not every second; an
  // outside change waiting for the user's choice holds the auto-save.
  const held = (entry: ProcedureState | undefined) => !entry || entry.conflict || (entry.saveError !== null && entry.failedRevision === entry.revision);
  const schedule = (entry: ProcedureState | undefined) => {
    if (!entry?.isDirty || held(entry)) return;
    if (autoSaveTimer) clearTimeout(autoSaveTimer);
    const timer = setTimeout(() => {
      if (autoSaveTimer === timer) autoSaveTimer = null;
      if (!held(procedures().procedures[file])) void saveProcedure(file);
    }, AUTO_SAVE_DELAY_MS);
    autoSaveTimer = timer;
  };
  autoSaveUnsubscribe = useProcedureStore.subscribe((state) => schedule(state.procedures[file]));
  // An edit made while the file was still being set up, before this
  // subscription, is saved as well.
  schedule(procedures().procedures[file]);
}

export function cleanupAutoSave(): void {
  autoSaveUnsubscribe?.();
  if (autoSaveTimer) clearTimeout(autoSaveTimer);
  autoSaveUnsubscribe = null;
  autoSaveTimer = null;
}
