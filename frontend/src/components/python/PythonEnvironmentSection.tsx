// The execution sheet's "Python Environment" section: the environment
// panel (create, status, packages, sync, delete) and the manifest field.

import type { ReactNode } from "react";
import { AlertCircle, AlertTriangle, Box, Check, CheckCircle2, Copy, FileCode, Loader2, Pencil, XCircle } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { errorToast } from "../../lib/errorToast";
import { shortenPathStart } from "../../lib/paths";
import { t as translate } from "../../i18n/translate";
import { selectCurrentProcedureState, useProcedureStore } from "../../stores/procedure/procedureStore";
import { messageOf } from "../../stores/procedure/errors";
import { environmentView, panelStatus, usePythonEnvironmentStore } from "../../stores/pythonEnvironmentStore";
import { useSheetStore } from "../../stores/sheetStore";
import { SheetSection } from "../sheet/SheetSection";
import { Field, buttonClass, inputClass, smallIconButtonClass } from "../forms/controls";

const NS = "StudioPage.sheets.executionConfig";
const PATH_LIMIT = 30;

export function manifestPath(procedureDir: string): string {
  return `${procedureDir}/pyproject.toml`;
}

function EmptyBox({ title, description, children }: { title: string; description: string; children?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-2 rounded-md border border-dashed p-6 text-center" data-testid="python-empty">
      <Box className="size-6 text-muted-foreground" aria-hidden />
      <p className="text-sm font-medium">{title}</p>
      <p className="text-xs text-muted-foreground">{description}</p>
      {children}
    </div>
  );
}

// A read-only field with a path cut from the start and a copy button.
function PathRow({ path, testId, copyLabel }: { path: string; testId: string; copyLabel: string }) {
  return (
    <div className="flex items-center gap-1">
      <input readOnly value={shortenPathStart(path, PATH_LIMIT)} title={path} data-testid={testId} className={`${inputClass} font-mono text-xs`} />
      <button type="button" className={smallIconButtonClass} aria-label={copyLabel} title={copyLabel} onClick={() => void navigator.clipboard?.writeText(path).catch(() => undefined)}>
        <Copy aria-hidden />
      </button>
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[120px_1fr] items-start gap-3">
      <span className="pt-2 text-sm text-muted-foreground">{label}</span>
      <div className="min-w-0">{children}</div>
    </div>
  );
}

function EnvironmentPanel({ procedureDir }: { procedureDir: string | null }) {
  const tv = useTranslations(`${NS}.pythonEnvironment.virtualEnvironment`);
  const tc = useTranslations("Toast");
  const store = usePythonEnvironmentStore();
  const view = environmentView(store);
  const { state, isSyncing, syncError } = store;

  const sync = async () => {
    if (!procedureDir) return;
    try {
      await store.syncPython(procedureDir);
    } catch (error) {
      console.error("Sync failed:", error);
      errorToast(translate("StudioPage", "sheets.executionConfig.toast.syncFailed"), { description: messageOf(error) });
    }
  };
  const remove = async () => {
    if (!procedureDir) return;
    try {
      await store.deleteVenv(procedureDir);
    } catch (error) {
      console.error("Failed to delete venv:", error);
      errorToast(translate("StudioPage", "sheets.executionConfig.toast.deleteVenvFailed"), { description: messageOf(error) });
    }
  };

  if (!view.environmentExists) {
    if (!view.manifestExists) return <EmptyBox title={tv("noVenvTitle")} description={tv("noVenvDescriptionNoManifest")} />;
    return (
      <EmptyBox title={tv("noVenvTitle")} description={tv("noVenvDescription")}>
        <button type="button" className={`${buttonClass} mt-2`} disabled={isSyncing} onClick={() => void sync()} data-testid="python-create">
          {isSyncing ? <Loader2 className="animate-spin" aria-hidden /> : null}
          {isSyncing ? tv("creating") : tv("createButton")}
        </button>
        {store.syncLog.length > 0 && <SyncLog lines={store.syncLog} />}
        {syncError !== null && <SyncErrorBox title={tv("syncError.title")} text={syncError} />}
      </EmptyBox>
    );
  }

  const status = panelStatus(store);
  const missing = view.missing.length;
  const statusLine = {
    syncing: (
      <span className="inline-flex items-center gap-1.5 text-blue-600 dark:text-blue-400">
        <Loader2 className="size-4 animate-spin" aria-hidden />
        {tv("syncing")}
      </span>
    ),
    syncFailed: (
      <span className="inline-flex items-center gap-1.5 text-destructive">
        <XCircle className="size-4" aria-hidden />
        {tv("syncFailed")}
      </span>
    ),
    outOfSync: (
      <span className="inline-flex items-center gap-1.5 text-amber-600 dark:text-amber-400">
        <AlertTriangle className="size-4" aria-hidden />
        {`${tv("outOfSync")} (${missing} ${missing === 1 ? tv("packages") : tv("packagesPlural")} ${tv("missing")})`}
      </span>
    ),
    synced: (
      <span className="inline-flex items-center gap-1.5 text-green-600 dark:text-green-400">
        <CheckCircle2 className="size-4" aria-hidden />
        {tv("synced")}
      </span>
    ),
  }[status];

  return (
    <div className="flex flex-col gap-3" data-testid="python-panel">
      <Row label={tv("status")}>
        <div className="pt-2 text-sm" data-testid="python-status">
          {statusLine}
        </div>
      </Row>
      {state?.venv_path && (
        <Row label={tv("path")}>
          <PathRow path={state.venv_path} testId="python-venv-path" copyLabel={tc("copy")} />
        </Row>
      )}
      <Row label={tv("pythonVersion")}>
        <input disabled value={state?.python_version ?? tv("pythonVersionUnknown")} className={inputClass} data-testid="python-version" />
      </Row>
      {state?.python_path && (
        <Row label={tv("executableLabel")}>
          <PathRow path={state.python_path} testId="python-executable" copyLabel={tc("copy")} />
        </Row>
      )}
      <Row label={tv("installed")}>
        {state && state.installed_packages.length > 0 ? (
          <ul className="h-48 divide-y overflow-y-auto rounded-md border text-sm" data-testid="python-installed">
            {state.installed_packages.map((p) => (
              <li key={p.name} className="flex items-center justify-between gap-2 px-3 py-1.5">
                <span className="truncate">{p.name}</span>
                <span className="font-mono text-xs text-muted-foreground">{p.version}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p className="pt-2 text-sm text-muted-foreground">{tv("noPackagesInstalled")}</p>
        )}
      </Row>
      {missing > 0 && (
        <Row label={tv("notInstalled")}>
          <ul className="h-32 overflow-y-auto rounded-md border border-amber-300 bg-amber-50 text-sm text-amber-800 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-300" data-testid="python-missing">
            {view.missing.map((text) => (
              <li key={text} className="flex items-center gap-2 px-3 py-1.5">
                <AlertTriangle className="size-3.5 shrink-0" aria-hidden />
                <span className="truncate font-mono text-xs">{text}</span>
              </li>
            ))}
          </ul>
        </Row>
      )}
      {store.syncLog.length > 0 && <SyncLog lines={store.syncLog} />}
      {syncError !== null && <SyncErrorBox title={tv("syncError.title")} text={syncError} />}
      <div className="grid grid-cols-2 gap-2">
        <button type="button" className={buttonClass} disabled={isSyncing} onClick={() => void sync()} data-testid="python-sync">
          {isSyncing ? <Loader2 className="animate-spin" aria-hidden /> : <Check aria-hidden />}
          {isSyncing ? tv("syncing") : tv("syncButton")}
        </button>
        <button type="button" className={`${buttonClass} border-destructive/50 text-destructive hover:bg-destructive/10 hover:text-destructive`} onClick={() => void remove()} data-testid="python-delete">
          {tv("deleteButton")}
        </button>
      </div>
    </div>
  );
}

// uv colours its output for a terminal; the page shows the text alone.
const COLOUR_CODES = /\x1b\[[0-9;?]*[A-Za-z]/g;
export function withoutColours(line: string): string {
  return line.replace(COLOUR_CODES, "");
}

// The output of the running (or last failed) synchronisation.
function SyncLog({ lines }: { lines: string[] }) {
  return (
    <pre className="selectable max-h-32 w-full overflow-auto rounded-md bg-muted p-2 text-left font-mono text-[11px] leading-snug whitespace-pre-wrap" data-testid="python-sync-log">
      {lines.map(withoutColours).join("\n")}
    </pre>
  );
}

function SyncErrorBox({ title, text }: { title: string; text: string }) {
  return (
    <div role="alert" className="flex w-full gap-2 rounded-md border border-destructive/50 p-3 text-left text-destructive" data-testid="python-sync-error">
      <AlertCircle className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium">{title}</p>
        <pre className="selectable mt-1 max-h-48 overflow-auto font-mono text-xs whitespace-pre-wrap">{text}</pre>
      </div>
    </div>
  );
}

function ManifestField({ procedureDir }: { procedureDir: string | null }) {
  const tm = useTranslations(`${NS}.pythonEnvironment.manifest`);
  const tc = useTranslations("Toast");
  const exists = usePythonEnvironmentStore((s) => environmentView(s).manifestExists);
  const openEditor = () => procedureDir && useSheetStore.getState().setTomlEditorOpen(true, manifestPath(procedureDir));
  if (exists && procedureDir) {
    return (
      <div className="flex items-center gap-1" data-testid="python-manifest">
        <div className="min-w-0 flex-1">
          <PathRow path={manifestPath(procedureDir)} testId="python-manifest-path" copyLabel={tc("copy")} />
        </div>
        <button type="button" className={smallIconButtonClass} aria-label={tm("editButton")} title={tm("editButton")} onClick={openEditor} data-testid="python-manifest-edit">
          <Pencil aria-hidden />
        </button>
      </div>
    );
  }
  return (
    <EmptyBox title={tm("noManifestTitle")} description={tm("noManifestDescription")}>
      <button type="button" className={`${buttonClass} mt-2`} onClick={openEditor} data-testid="python-manifest-create">
        <FileCode aria-hidden />
        {tm("createButton")}
      </button>
    </EmptyBox>
  );
}

export function PythonEnvironmentSection() {
  const tp = useTranslations(`${NS}.pythonEnvironment`);
  const procedureDir = useProcedureStore((s) => selectCurrentProcedureState(s)?.procedure_dir || null);
  return (
    <SheetSection title={tp("title")} icon={<FileCode />} defaultExpanded>
      <div className="flex flex-col gap-6" data-testid="python-environment">
        <Field label={tp("virtualEnvironment.label")} description={tp("virtualEnvironment.description")}>
          <EnvironmentPanel procedureDir={procedureDir} />
        </Field>
        <Field label={tp("manifest.label")} description={tp("manifest.description")}>
          <ManifestField procedureDir={procedureDir} />
        </Field>
      </div>
    </SheetSection>
  );
}
