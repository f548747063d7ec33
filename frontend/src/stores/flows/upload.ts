// Sending reports to the dashboard, across the upload, procedure and
// reports stores: one report or all that are not there yet, and the
// subscription that sends every new report when an execution completes.

import { toast } from "sonner";
import { commands, events } from "../../bindings";
import type { DashboardClient } from "../../lib/dashboard/client";
import { messageOf, subUnitSerial } from "../../lib/dashboard/errors";
import { errorToast } from "../../lib/errorToast";
import { t } from "../../i18n/translate";
import { useProcedureStore } from "../procedure/procedureStore";
import { useReportsStore, type ReportSummary } from "../reportsStore";
import { useUploadStore } from "../upload/uploadStore";
import type { AutoDashboardUpload } from "../upload/settings";
import { uploadError, uploadReport, type UploadError } from "../upload/uploadReport";

const short = (runId: string) => runId.slice(0, 8);
const toastId = (runId: string) => `upload-${runId}`;

// The open procedure file with its dashboard procedure id: the loaded
// configuration's when the procedure store holds it, else the file loaded.
function currentProcedureFile(): string | null {
  return useProcedureStore.getState().procedure_file;
}
async function dashboardProcedureId(file: string): Promise<string | null> {
  const config = useProcedureStore.getState().procedures[file]?.config;
  const id = config ? config.id : (await commands.loadProcedure(file)).config?.id;
  return typeof id === "string" && id ? id : null;
}

// The list once no load is under way: a load that the reports screens
// start on the same completion overtakes ours, and its answer is the one
// that counts.
function listSettled(): Promise<void> {
  if (!useReportsStore.getState().runsLoading) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = useReportsStore.subscribe((s) => {
      if (s.runsLoading) return;
      stop();
      resolve();
    });
  });
}

function failureToast(runId: string, error: UploadError): void {
  const serial = subUnitSerial(error.message);
  if (serial) {
    errorToast(t("DashboardUpload", "subUnitNotFound", { serial }), { id: toastId(runId), description: t("DashboardUpload", "subUnitNotFoundDescription", { serial }) });
  } else {
    errorToast(t("DashboardUpload", "uploadFailed", { run: short(runId) }), { id: toastId(runId), description: error.message });
  }
}

async function recordFailure(procedureDir: string, run: ReportSummary, error: UploadError): Promise<void> {
  const text = JSON.stringify(error);
  useReportsStore.getState().updateRunDashboardInfo(run.run_id, { upload_error: text });
  if (run.directory) await commands.markReportUploadFailed(procedureDir, run.directory, text);
}

// The run is on the dashboard: its id is kept in the list and in report.json
// before the local report goes; a failure of either step is said on its own.
async function recordSuccess(procedureDir: string, run: ReportSummary, dashboardRunId: string, deleteAfterUpload: boolean): Promise<void> {
  const reports = useReportsStore.getState();
  reports.updateRunDashboardInfo(run.run_id, { run_id: dashboardRunId, upload_error: null });
  const runDir = run.directory!;
  try {
    await commands.markReportUploaded(procedureDir, runDir, dashboardRunId);
  } catch (error) {
    console.error("[uploadStore] Failed to mark report as uploaded:", messageOf(error));
    errorToast(messageOf(error));
  }
  if (!deleteAfterUpload) return;
  try {
    await commands.deleteReport(procedureDir, runDir);
  } catch (error) {
    console.error("Failed to delete report:", messageOf(error));
    errorToast(t("DashboardStoreErrors", "failedToDeleteReport"), { description: messageOf(error) });
    return;
  }
  reports.invalidateCache(procedureDir);
  await reports.loadRuns(procedureDir, false);
}

async function sendOne(procedureDir: string, file: string, run: ReportSummary, client: DashboardClient, settings: AutoDashboardUpload): Promise<void> {
  const runId = run.run_id;
  try {
    const outcome = await uploadReport(procedureDir, run, client, () => dashboardProcedureId(file));
    if (outcome.ok) {
      await recordSuccess(procedureDir, run, outcome.dashboardRunId, settings.deleteAfterUpload === true);
      toast.success(t("DashboardUpload", "runUploaded", { run: short(runId) }), { id: toastId(runId) });
      if (outcome.linkError) errorToast(t("DashboardUpload", "linkAttachmentsFailed", { run: short(runId) }), { description: outcome.linkError });
    } else {
      await recordFailure(procedureDir, run, outcome.error);
      failureToast(runId, outcome.error);
    }
  } catch (thrown) {
    // Writing the failure went wrong: that failure is recorded instead. When
    // it cannot be written either, it reaches the caller.
    console.error("[uploadStore] Upload failed:", messageOf(thrown));
    const error = uploadError("UPLOAD_ERROR", messageOf(thrown));
    await recordFailure(procedureDir, run, error);
    errorToast(t("DashboardUpload", "uploadFailed", { run: short(runId) }), { id: toastId(runId), description: error.message });
  }
}

const uploads = () => useUploadStore.getState();

export async function uploadRun(procedureDir: string, run: ReportSummary, client: DashboardClient): Promise<void> {
  const runId = run.run_id;
  const file = currentProcedureFile();
  if (!file) return console.log("[uploadStore] No procedure file loaded, skipping upload for run", runId);
  if (!(await dashboardProcedureId(file))) return console.log("[uploadStore] Procedure not linked to dashboard, skipping upload for run", runId);
  await uploads().enqueue(runId, () => sendOne(procedureDir, file, run, client, uploads().uploadSettings));
}

export async function uploadAllUnuploaded(procedureDir: string, client: DashboardClient): Promise<void> {
  const file = currentProcedureFile();
  if (!file) return console.warn("[uploadStore] No procedure file loaded, skipping upload all");
  if (!(await dashboardProcedureId(file))) {
    console.warn("[uploadStore] Procedure not linked to dashboard, skipping upload all");
    toast.info(t("DashboardUpload", "notLinked"));
    return;
  }
  const { queuedRunIds, uploadingRunIds } = uploads();
  const candidates = useReportsStore
    .getState()
    .runs.filter((r) => !r.dashboard?.run_id && !r.dashboard?.upload_error && !queuedRunIds[r.run_id] && !uploadingRunIds[r.run_id]);
  if (candidates.length === 0) {
    toast.info(t("DashboardUpload", "noUnuploadedRuns"));
    return;
  }
  toast.success(t("DashboardUpload", "queuedRuns", { count: candidates.length }));
  await Promise.all(candidates.map((run) => uploadRun(procedureDir, run, client)));
}

// Each subscription takes a number: one ended before its listen answered is
// ended as soon as it does.
let latestSubscription = 0;

export async function setupAutoUpload(procedureDir: string | null, signedIn: boolean, client: DashboardClient | null): Promise<void> {
  if (!procedureDir || !signedIn || !client) return;
  cleanupAutoUpload();
  const mine = ++latestSubscription;
  const unlisten = await events.executionCompleteEventPayload.listen(async () => {
    if (!uploads().uploadSettings.enabled) return;
    const file = currentProcedureFile();
    if (!file) return console.log("[uploadStore] No procedure file loaded, skipping auto-upload");
    const dir = useProcedureStore.getState().procedures[file]?.procedure_dir;
    if (!dir) return console.log("[uploadStore] No procedure directory found, skipping auto-upload");
    try {
      const reports = useReportsStore.getState();
      reports.invalidateCache(dir);
      await reports.loadRuns(dir, false);
      await listSettled();
      await uploadAllUnuploaded(dir, client);
    } catch (error) {
      console.error("[uploadStore] Auto-upload failed:", messageOf(error));
      errorToast(t("DashboardUpload", "autoUploadFailed"), { description: messageOf(error) });
    }
  });
  if (mine !== latestSubscription) return unlisten();
  uploads().setAutoUploadUnlisten(unlisten);
}

export function cleanupAutoUpload(): void {
  latestSubscription++;
  uploads().autoUploadUnlisten?.();
  uploads().setAutoUploadUnlisten(null);
}
