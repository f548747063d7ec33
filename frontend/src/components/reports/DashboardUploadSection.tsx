// The reports sheet's dashboard part. Signed in: the linked dashboard
// procedure, the two upload switches, and the progress over the listed
// reports with the button that starts or pauses the upload. Otherwise an
// empty state with the button that opens the account sheet.

import { useEffect, useState } from "react";
import { Check, CloudOff, Loader2, Pause, Upload } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { errorToast } from "../../lib/errorToast";
import { messageOf } from "../../lib/dashboard/errors";
import { selectCurrentProcedureConfig, selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useReportsStore } from "../../stores/reportsStore";
import { useSheetStore } from "../../stores/sheetStore";
import { useSettingsStore } from "../../stores/upload/settingsStore";
import { useUploadStore } from "../../stores/upload/uploadStore";
import { Field, SwitchRow } from "../forms/controls";
import { useUserOptional } from "../dashboard/UserProvider";
import { LinkedProcedureItem } from "./LinkedProcedureItem";
import { useReportsAccount } from "./links";
import { uploadAllUnuploaded } from "../../stores/flows/upload";

function NotConfigured() {
  const t = useTranslations("StudioPage.sheets.reportsSheet.dashboardUpload");
  return (
    <div className="flex flex-col items-center gap-2 rounded-md border border-dashed px-4 py-6 text-center" data-testid="dashboard-not-configured">
      <CloudOff className="size-6 text-muted-foreground" aria-hidden />
      <p className="text-sm font-medium">{t("notConfigured.title")}</p>
      <p className="max-w-sm text-xs text-muted-foreground">{t("notConfigured.description")}</p>
      <button
        type="button"
        onClick={() => useSheetStore.getState().setConnectAccountOpen(true)}
        className="mt-1 rounded-md border px-3 py-1 text-xs hover:bg-accent"
        data-testid="reports-connect-account"
      >
        {t("connectButton")}
      </button>
    </div>
  );
}

// U uploaded, Q queued or uploading, F failed, of T listed reports.
export type UploadCounts = { uploaded: number; total: number; pending: number; failed: number };

export function useUploadCounts(): UploadCounts {
  const runs = useReportsStore((s) => s.runs);
  const queued = useUploadStore((s) => s.queuedRunIds);
  const uploading = useUploadStore((s) => s.uploadingRunIds);
  let uploaded = 0;
  let failed = 0;
  let pending = 0;
  for (const r of runs) {
    if (r.dashboard?.run_id) uploaded++;
    if (r.dashboard?.upload_error) failed++;
    if (queued[r.run_id]) pending++;
    if (uploading[r.run_id]) pending++;
  }
  return { uploaded, total: runs.length, pending, failed };
}

const share = (n: number, total: number) => (total > 0 ? (n / total) * 100 : 0);

// ", 3 queued" and the like, in its colour; nothing for none.
function Extra({ count, label, className, testId }: { count: number; label: string; className: string; testId: string }) {
  if (count <= 0) return null;
  return (
    <>
      {", "}
      <span className={className} data-testid={testId}>
        {count} {label}
      </span>
    </>
  );
}

function ProgressLine({ counts }: { counts: UploadCounts }) {
  const t = useTranslations("StudioPage.sheets.reportsSheet.dashboardUpload");
  const { uploaded, total, pending, failed } = counts;
  return (
    <p className="text-sm" data-testid="upload-progress-text">
      {uploaded} {t("progress.uploaded")} {t("progress.of")} {total}
      <Extra count={pending} label={t("progress.queued")} className="text-blue-600 dark:text-blue-400" testId="upload-progress-queued" />
      <Extra count={failed} label={t("progress.failed")} className="text-destructive" testId="upload-progress-failed" />
    </p>
  );
}

function UploadButton({ counts, onStart }: { counts: UploadCounts; onStart(): void }) {
  const t = useTranslations("StudioPage.sheets.reportsSheet.dashboardUpload");
  const [hover, setHover] = useState(false);
  const cls = "inline-flex size-7 shrink-0 items-center justify-center rounded-md hover:bg-accent disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4";
  if (counts.pending > 0) {
    return (
      <button
        type="button"
        aria-label={t("pauseUpload")}
        title={t("pauseUpload")}
        onClick={() => useUploadStore.getState().clearQueue()}
        onPointerEnter={() => setHover(true)}
        onPointerLeave={() => setHover(false)}
        className={cls}
        data-testid="upload-pause"
      >
        {hover ? <Pause aria-hidden /> : <Loader2 className="animate-spin" aria-hidden />}
      </button>
    );
  }
  if (counts.total > 0 && counts.uploaded >= counts.total) {
    return (
      <button type="button" disabled aria-label={t("allUploaded")} title={t("allUploaded")} className={`${cls} text-green-600`} data-testid="upload-done">
        <Check aria-hidden />
      </button>
    );
  }
  return (
    <button type="button" disabled={counts.total === 0} aria-label={t("startUpload")} title={t("startUpload")} onClick={onStart} className={cls} data-testid="upload-start">
      <Upload aria-hidden />
    </button>
  );
}

function SignedIn() {
  const t = useTranslations("StudioPage.sheets.reportsSheet.dashboardUpload");
  const procedureId = useProcedureStore((s) => selectCurrentProcedureConfig(s)?.id ?? null);
  const procedureDir = useProcedureStore(selectCurrentProcedureDir);
  const settings = useSettingsStore((s) => s.autoDashboardUpload);
  const { client } = useReportsAccount();
  const signedIn = useUserOptional()?.isAuthenticated === true;
  const counts = useUploadCounts();
  const { uploaded, total, pending, failed } = counts;

  useEffect(() => void useSettingsStore.getState().loadAutoDashboardUploadSettings(), []);

  const setAutoUpload = async (enabled: boolean) => {
    if (!enabled) useUploadStore.getState().clearQueue();
    await useSettingsStore.getState().setAutoDashboardUploadEnabled(enabled);
  };

  const start = () => {
    if (!procedureDir || !signedIn || !client) return;
    if (!procedureId) {
      errorToast(t("toast.noProcedureId"), { description: t("toast.noProcedureIdDescription") });
      return;
    }
    uploadAllUnuploaded(procedureDir, client)
      .catch((error) => console.error("[uploadStore] Upload all failed:", messageOf(error)));
  };

  return (
    <div className="flex flex-col gap-4" data-testid="dashboard-upload">
      <Field label={t("procedureLabel")} description={t("procedureDescription")}>
        <LinkedProcedureItem procedureId={procedureId} variant="muted" />
      </Field>
      <div data-testid="upload-auto-switch">
        <SwitchRow label={t("autoUpload.label")} description={t("autoUpload.description")} checked={settings.enabled === true} onCheckedChange={(v) => void setAutoUpload(v)} />
      </div>
      <div data-testid="upload-delete-switch">
        <SwitchRow
          label={t("deleteLocal.label")}
          description={t("deleteLocal.description")}
          checked={settings.deleteAfterUpload === true}
          disabled={settings.enabled !== true}
          onCheckedChange={(v) => void useSettingsStore.getState().setDeleteAfterUpload(v)}
        />
      </div>
      <Field label={t("progress.label")}>
        <ProgressLine counts={counts} />
        <div className="flex items-center gap-2">
          <div className="flex h-2 flex-1 overflow-hidden rounded-full bg-muted" data-testid="upload-bar">
            <div className="bg-green-600" style={{ width: `${share(uploaded, total)}%` }} />
            <div className="bg-blue-500" style={{ width: `${share(pending, total)}%` }} />
            <div className="bg-destructive" style={{ width: `${share(failed, total)}%` }} />
          </div>
          <span className="w-10 text-right text-xs tabular-nums text-muted-foreground" data-testid="upload-percent">
            {Math.round(share(uploaded, total))}%
          </span>
          <UploadButton counts={counts} onStart={start} />
        </div>
      </Field>
    </div>
  );
}

export function DashboardUploadSection() {
  const signedIn = useUserOptional()?.isAuthenticated === true;
  return signedIn ? <SignedIn /> : <NotConfigured />;
}
