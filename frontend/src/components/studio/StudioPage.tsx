import { useEffect, type ReactNode } from "react";
import { useNavigate, useSearchParams } from "react-router";
import { Tooltip } from "radix-ui";
import { AlertTriangle, CircleDot, Loader2 } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { hasValidationErrors, selectCurrentProcedureState, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useSheetStore } from "../../stores/sheetStore";
import { useEditorSettingsStore } from "../../stores/editorSettingsStore";
import { t as translate } from "../../i18n/translate";
import { IconTip } from "../header/menu";
import { PhasesSection } from "./PhasesSection";
import { PlugsSection } from "./PlugsSection";
import { ConflictDialog } from "./ConflictDialog";
import { ProcedureHeader } from "./ProcedureHeader";
import { ExecutionSummary } from "./ExecutionSummary";
import { EditorSheets } from "../sheets/EditorSheets";
import { UnitInputRow } from "../execution/UnitInputRow";
import { ReportsSection } from "../reports/ReportsSection";
import { ReportsSheet } from "../reports/ReportsSheet";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { loadProcedure, setProcedureFile } from "../../stores/flows/procedure";

// Makes the query's file current and loads it; a file reopened after
// switching away is loaded again, whoever made it current (the switcher
// does before it navigates here), so that its watch, its auto-save and its
// Python environment are set up anew.
function useStudioLoader(file: string | null) {
  const navigate = useNavigate();
  useEffect(() => {
    if (!file) return;
    const store = useProcedureStore.getState();
    if (store.procedure_file !== file) setProcedureFile(file);
    const now = useProcedureStore.getState();
    const entry = now.procedures[file];
    const reopened = !!entry?.hasLoaded && now.setUpFile !== file;
    if (reopened || !entry?.hasLoaded) {
      loadProcedure(file, reopened)
        .catch(() => void navigate("/"));
    }
  }, [file, navigate]);
  // The open file went away (deleted, or reported missing): home.
  useEffect(
    () =>
      useProcedureStore.subscribe((state, previous) => {
        if (file && previous.procedure_file === file && state.procedure_file === null) void navigate("/");
      }),
    [file, navigate],
  );
}

function ProcedureTitle() {
  const entry = useProcedureStore(selectCurrentProcedureState);
  if (!entry?.config) return null;
  const mark =
    entry.saveError !== null && entry.isDirty ? (
      <IconTip label={translate("StudioStoreErrors", "failedToSaveProcedure")}>
        <span className="mt-2 inline-flex text-warning" data-testid="unsaved-mark" aria-label={translate("StudioStoreErrors", "failedToSaveProcedure")}>
          <CircleDot className="size-4" aria-hidden />
        </span>
      </IconTip>
    ) : undefined;
  return <ProcedureHeader mark={mark} />;
}

// The editor sheets stay mounted while the procedure reloads (an outside
// change), so that an open sheet keeps its working copy.
export function StudioPage() {
  const current = useProcedureStore((s) => s.procedure_file);
  return (
    <>
      <StudioBody />
      {current && <EditorSheets />}
      {current && <ReportsSheet />}
    </>
  );
}

// In run mode the last row can scroll up above the floating execution bar.
function RunRoom() {
  const running = useRuntimeStore((s) => s.execution.mode === "run");
  return running ? <div aria-hidden className="h-[50vh]" data-testid="run-room" /> : null;
}

// In place of the editor while the procedure's findings hold an error.
export function YamlErrorPanel({ count }: { count: number }) {
  const t = useTranslations("StudioPage.yamlError");
  return (
    <div className="flex flex-col items-center gap-3 py-24 text-center" data-testid="yaml-error">
      <AlertTriangle className="size-8 text-destructive" aria-hidden />
      <h2 className="text-lg font-semibold">{t("title")}</h2>
      <p className="max-w-md text-sm text-muted-foreground" data-testid="yaml-error-description">
        {count > 1 ? t("descriptionCount", { count }) : t("description")}
      </p>
      <button type="button" onClick={() => useSheetStore.getState().setProcedureOpen(true)} className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground">
        {t("openEditor")}
      </button>
    </div>
  );
}

function StudioBody() {
  const [params] = useSearchParams();
  const file = params.get("procedure");
  useStudioLoader(file);
  useEffect(() => void useEditorSettingsStore.getState().loadSettings(), []);
  const tl = useTranslations("StudioPage.loading");
  const current = useProcedureStore((s) => s.procedure_file);
  const entry = useProcedureStore(selectCurrentProcedureState);
  // Followed only while the error panel stands: the start and the end of a
  // run do not draw the whole page again.
  const failed = entry ? hasValidationErrors(entry.validation) : false;
  const live = useRuntimeStore((s) => failed && s.execution.mode === "run" && (s.execution.isRunning || s.execution.isCleaningUp));

  if (!current) return null;
  if (!entry || entry.isLoading || !entry.hasLoaded) {
    return (
      <div className="flex flex-col items-center gap-3 py-24 text-center" data-testid="studio-loading">
        <Loader2 className="size-8 animate-spin text-muted-foreground" aria-hidden />
        <h2 className="text-lg font-semibold">{tl("title")}</h2>
        <p className="text-sm text-muted-foreground">{tl("description")}</p>
      </div>
    );
  }
  let errorPanel: ReactNode = null;
  if (failed) {
    errorPanel = <YamlErrorPanel count={entry.validation!.diagnostics.length} />;
    // A run of a procedure with findings that the back end still starts
    // (a Python function that does not exist) asks for its unit and the
    // operator's answers in the run view: while it is live, the run view
    // stays below the panel, so that its forms can be reached.
    if (!live || !entry.config) return errorPanel;
  }
  return (
    <Tooltip.Provider delayDuration={0}>
      {errorPanel}
      <div className="flex flex-col gap-8 pb-16" data-testid="studio-page">
        <ProcedureTitle />
        <ExecutionSummary />
        <PlugsSection />
        <UnitInputRow />
        <PhasesSection />
        <ReportsSection />
        <RunRoom />
        <ConflictDialog file={current} />
      </div>
    </Tooltip.Provider>
  );
}
