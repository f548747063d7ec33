// The code editor sheet: the procedure's YAML (with its findings as
// markers), a phase's or plug's Python file, a TOML manifest, and a report
// read-only. Nothing unread can be saved: until the shown file has been
// read, the editor is read-only and there is no save button.

import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { Save } from "lucide-react";
import { commands } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { t } from "../../i18n/translate";
import { errorToast } from "../../lib/errorToast";
import { messageOf, readError } from "../../stores/procedure/errors";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureState, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useSheetStore } from "../../stores/sheetStore";
import { useWindowStore } from "../../stores/windowStore";
import { usePythonEnvironmentStore } from "../../stores/pythonEnvironmentStore";
import { useTheme } from "../theme/ThemeProvider";
import { SheetLayout } from "../sheet/SheetLayout";
import { anyEditorFlag, baseName, formatReport, resolveSetup, type EditorSetup } from "./setup";
import { UnsavedDialog, type UnsavedChoice } from "./UnsavedDialog";
import { useEditLock } from "../studio/EditLock";
import { flushPendingSave } from "../../stores/flows/save";
import { loadProcedure } from "../../stores/flows/procedure";

const MonacoEditor = lazy(() => import("./MonacoEditor"));

export const DROP_DELAY_MS = 300;
const NS = "StudioPage.components.codeEditorSheet";

function textOf(answer: unknown): string {
  if (typeof answer === "string") return answer;
  if (answer && typeof answer === "object" && "content" in answer) return String((answer as { content: unknown }).content ?? "");
  return "";
}

function isMissingFile(error: unknown): boolean {
  const read = readError(error);
  return read.code === "file-not-found" || read.message.includes("No such file or directory");
}

async function readSetup(setup: EditorSetup): Promise<{ text: string; pythonPath: string | null }> {
  switch (setup.mode) {
    case "python": {
      const answer = await commands.readPythonFile(setup.procedureFile!, setup.procedureDir!, setup.context!);
      return { text: answer.content, pythonPath: answer.file_path };
    }
    case "yaml":
      // Edits of the forms not yet written go to the file first: the editor
      // shows the latest text and no later auto-save overwrites its save.
      await flushPendingSave().catch(() => undefined);
      return { text: textOf(await commands.readProcedureFile(setup.path!)), pythonPath: null };
    case "json":
      return { text: formatReport(textOf(await commands.getReport(setup.procedureDir!, setup.path!))), pythonPath: null };
    case "toml":
      return { text: textOf(await commands.readProcedureFile(setup.path!)), pythonPath: null };
  }
}

function useSetupInputs() {
  const sheets = useSheetStore();
  const procedureFile = useProcedureStore((s) => s.procedure_file);
  const procedureDir = useProcedureStore((s) => selectCurrentProcedureState(s)?.procedure_dir || null);
  return {
    pythonEditorOpen: sheets.pythonEditorOpen,
    pythonEditorContext: sheets.pythonEditorContext,
    procedureOpen: sheets.procedureOpen,
    reportJsonOpen: sheets.reportJsonOpen,
    reportRunDir: sheets.reportRunDir,
    tomlEditorOpen: sheets.tomlEditorOpen,
    tomlEditorPath: sheets.tomlEditorPath,
    procedureFile,
    procedureDir,
  };
}

// Window zoom at 100% while the sheet shows any file; the zoom before comes
// back when it closes.
function useFullZoomWhile(open: boolean) {
  const remembered = useRef<number | null>(null);
  useEffect(() => {
    const win = useWindowStore.getState();
    if (open) {
      if (win.currentZoom !== 1) {
        remembered.current = win.currentZoom;
        void win.setZoom(1);
      }
      return;
    }
    if (remembered.current !== null) {
      const back = remembered.current;
      remembered.current = null;
      void win.setZoom(back);
    }
  }, [open]);
}

export function CodeEditorSheet() {
  const tr = useTranslations(NS);
  const inputs = useSetupInputs();
  const wanted = resolveSetup(inputs);
  const open = anyEditorFlag(inputs);
  const { resolvedTheme } = useTheme();
  const validation = useProcedureStore((s) => selectCurrentProcedureState(s)?.validation ?? null);

  const [setup, setSetup] = useState<EditorSetup | null>(null);
  const [text, setText] = useState("");
  const [loadedText, setLoadedText] = useState("");
  const [pythonPath, setPythonPath] = useState<string | null>(null);
  const [loadedKey, setLoadedKey] = useState<string | null>(null);
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const [loadingKey, setLoadingKey] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [revision, setRevision] = useState(0);
  const [description, setDescription] = useState<string | null>(null);
  // Closing was asked for with unsaved text: the user chooses.
  const [asking, setAsking] = useState(false);
  const showing = useRef<string | null>(null);
  const body = useRef<HTMLDivElement>(null);

  // Step 1: the set-up follows the flags; without one it is dropped 300 ms
  // later, so the closing panel keeps its content.
  const wantedKey = wanted?.key ?? null;
  useEffect(() => {
    if (wanted) {
      setSetup((current) => (current?.key === wanted.key ? current : wanted));
      return;
    }
    const timer = setTimeout(() => setSetup(null), DROP_DELAY_MS);
    return () => clearTimeout(timer);
    // The key names the set-up completely.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [wantedKey]);

  // Step 3: every flag down, or another procedure file: the next opening
  // reads again.
  useEffect(() => {
    if (open) return;
    setText("");
    setLoadedText("");
    setPythonPath(null);
    setLoadedKey(null);
    setFailedKey(null);
  }, [open]);
  useEffect(() => {
    setLoadedKey(null);
    setFailedKey(null);
  }, [inputs.procedureFile]);

  // Step 2: a set-up not yet read is read.
  const active = wanted && setup?.key === wanted.key ? setup : null;
  useEffect(() => {
    if (!active || loadedKey === active.key || failedKey === active.key || loadingKey === active.key) return;
    const key = active.key;
    showing.current = key;
    setLoadingKey(key);
    setDescription(active.description);
    readSetup(active)
      .then(({ text: read, pythonPath: path }) => {
        if (showing.current !== key) return;
        setText(read);
        setLoadedText(read);
        setRevision((r) => r + 1);
        setPythonPath(path);
        if (path) setDescription(baseName(path));
        setLoadedKey(key);
      })
      .catch((error) => {
        if (showing.current !== key) return;
        // A manifest that does not exist yet is a new, empty file: it comes
        // into being when the editor saves it.
        if (active.mode === "toml" && isMissingFile(error)) {
          setText("");
          setLoadedText("");
          setRevision((r) => r + 1);
          setLoadedKey(key);
          return;
        }
        setText("");
        setLoadedText("");
        setRevision((r) => r + 1);
        setFailedKey(key);
        errorToast(t("StudioPage", "components.codeEditorSheet.toast.loadFailed"), { description: messageOf(error) });
      })
      .finally(() => setLoadingKey((k) => (k === key ? null : k)));
  }, [active, loadedKey, failedKey, loadingKey]);

  useFullZoomWhile(open);
  const zoom = useWindowStore((s) => s.currentZoom);

  const shown = active ?? setup;
  const loaded = shown !== null && loadedKey === shown.key;
  // The procedure's own file is read-only while a run is live.
  const locked = useEditLock() !== null && shown?.mode === "yaml";
  const canSave = !!shown?.canWrite && loaded && !locked;
  const dirty = text !== loadedText;

  // Saves `current`: the editor's own text when its chord asks (a key
  // typed just before may not have reached this state yet), else the text
  // shown. Resolves true when the file holds it.
  const save = useCallback(async (current: string = text): Promise<boolean> => {
    if (!shown || !canSave || saving) return false;
    if (current === loadedText) return true;
    setSaving(true);
    try {
      if (shown.mode === "python") await commands.writePythonFile(pythonPath!, current);
      else await commands.writeProcedureFile(shown.path!, current);
      setLoadedText(current);
      if ((shown.mode === "python" || shown.mode === "yaml") && shown.procedureFile) {
        await loadProcedure(shown.procedureFile, true).catch(() => undefined);
      }
      // A manifest written (made, perhaps) here shows in the environment
      // panel at once.
      if (shown.mode === "toml" && shown.procedureDir) await usePythonEnvironmentStore.getState().loadState(shown.procedureDir);
      return true;
    } catch (error) {
      errorToast(t("StudioPage", "components.codeEditorSheet.toast.saveFailed"), { description: messageOf(error) });
      return false;
    } finally {
      setSaving(false);
    }
  }, [shown, canSave, loadedText, saving, pythonPath, text]);

  const close = () => {
    const sheets = useSheetStore.getState();
    switch (shown?.mode) {
      case "python":
        return sheets.setPythonEditorOpen(false);
      case "yaml":
        return sheets.setProcedureOpen(false);
      case "json":
        return sheets.setReportJsonOpen(false);
      case "toml":
        return sheets.setTomlEditorOpen(false);
      default:
        sheets.setPythonEditorOpen(false);
        sheets.setProcedureOpen(false);
        sheets.setReportJsonOpen(false);
        sheets.setTomlEditorOpen(false);
    }
  };

  // Every way out (the close button, the overlay, Escape) comes here: text
  // that is not saved is never dropped without the user's word.
  const requestClose = () => {
    if (shown?.canWrite && loaded && dirty) setAsking(true);
    else close();
  };
  const onUnsavedChoice = async (choice: UnsavedChoice) => {
    setAsking(false);
    if (choice === "discard") close();
    // A failed save keeps the editor open with its text (its toast says why).
    else if (choice === "save" && (await save())) close();
  };

  // Escape goes to the innermost thing open first. The sheet hears it
  // before the editor does; the editor ends a key it uses itself (closing
  // its Find box or a suggestion list) where it is, so only a key that
  // comes back out of the editor to the window closes the sheet.
  const onEscapeKeyDown = (event: KeyboardEvent) => {
    event.preventDefault();
    const target = event.target;
    if (!(target instanceof Node) || !body.current?.contains(target)) {
      requestClose();
      return;
    }
    const unused = (e: KeyboardEvent) => {
      if (e === event) requestClose();
    };
    window.addEventListener("keydown", unused);
    setTimeout(() => window.removeEventListener("keydown", unused), 0);
  };

  const isLoading = shown !== null && loadingKey === shown.key;
  const headerDescription = shown?.descriptionKey ? tr(shown.descriptionKey) : (description ?? "");
  return (
    <SheetLayout
      open={open}
      onOpenChange={(next) => !next && requestClose()}
      onEscapeKeyDown={onEscapeKeyDown}
      title={shown ? tr(shown.titleKey) : ""}
      description={headerDescription}
      scroll={false}
      wide
    >
      <div ref={body} className="relative flex h-full flex-col" data-testid="code-editor-sheet" data-mode={shown?.mode ?? ""} data-loaded={loaded} data-window-zoom={zoom}>
        {canSave && (
          <button
            type="button"
            onClick={() => void save()}
            disabled={!dirty || saving}
            data-testid="code-editor-save"
            className="absolute top-2 right-4 z-10 inline-flex items-center gap-1.5 rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground shadow disabled:opacity-50"
          >
            <Save className="size-4" aria-hidden />
            {tr("save")}
          </button>
        )}
        {shown && !isLoading ? (
          <Suspense fallback={<div className="p-4 text-sm text-muted-foreground">{tr("loading")}</div>}>
            <MonacoEditor
              value={text}
              revision={revision}
              language={shown.language}
              readOnly={!canSave}
              dark={resolvedTheme === "dark"}
              diagnostics={shown.mode === "yaml" ? (validation?.diagnostics ?? null) : null}
              onChange={setText}
              onSave={(current) => void save(current)}
            />
          </Suspense>
        ) : (
          <div className="p-4 text-sm text-muted-foreground" data-testid="code-editor-loading">
            {tr("loading")}
          </div>
        )}
      </div>
      <UnsavedDialog open={asking} onChoose={(choice) => void onUnsavedChoice(choice)} />
    </SheetLayout>
  );
}
