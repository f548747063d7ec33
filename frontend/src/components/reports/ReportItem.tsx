// One report of the list: "Run #" with the unit on a row that opens to the
// summary, the upload error with its retry, and the local actions.

import { useState, type ReactNode } from "react";
import { ChevronDown, CloudAlert, CloudCheck, CloudOff, CloudUpload, FileJson, FolderOpen, Globe, Trash2 } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { t as translate } from "../../i18n/translate";
import { opener } from "../../lib/shell";
import { useReportsStore, type ReportSummary } from "../../stores/reportsStore";
import { useSheetStore } from "../../stores/sheetStore";
import { formatDuration, formatTimestamp, uploadErrorText, uploadState, type UploadState } from "./format";
import { dashboardAddress, useReportsAccount, useUploadIds } from "./links";

export type ReportItemProps = {
  run: ReportSummary;
  onOpenDirectory(): void;
  onUpload(): void;
  onDelete(): void;
};

const SLOT = /_slot_(\d+)$/;

function StatusIcon({ state, seen }: { state: UploadState; seen: boolean }) {
  const t = useTranslations("ReportItem");
  const label = t(`status.${state}`);
  const cls = "size-4";
  const icon =
    state === "uploading" || state === "queued" ? (
      <CloudUpload className={`${cls} text-muted-foreground`} aria-hidden />
    ) : state === "failed" ? (
      <CloudAlert className={`${cls} ${seen ? "text-muted-foreground" : "text-destructive"}`} aria-hidden />
    ) : state === "uploaded" ? (
      <CloudCheck className={`${cls} text-muted-foreground`} aria-hidden />
    ) : (
      <CloudOff className={`${cls} text-muted-foreground`} aria-hidden />
    );
  return (
    <span role="img" aria-label={label} title={label} data-testid="report-status" data-state={state} data-seen={seen}>
      {icon}
    </span>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <h4 className="text-xs font-medium uppercase text-muted-foreground">{title}</h4>
      {children}
    </div>
  );
}

// The summary's label and value pairs, in their order.
function summaryFacts(run: ReportSummary, t: (key: string, values?: Record<string, string>) => string): [string, string][] {
  const facts: [string, string][] = [];
  if (run.unit?.serial_number) facts.push([t("serialNumber"), run.unit.serial_number]);
  if (run.unit?.part_number) facts.push([t("partNumber"), run.unit.part_number]);
  facts.push([t("runId"), (run.run_id ?? "").slice(0, 8)]);
  facts.push([t("executionId"), (run.execution_id ?? "").slice(0, 8)]);
  facts.push([t("duration"), formatDuration(run.duration_ms)]);
  facts.push([t("timestamp"), formatTimestamp(run.timestamp)]);
  const slot = SLOT.exec(run.directory ?? "")?.[1];
  if (slot !== undefined) facts.push([t("slot"), t("slotValue", { slot })]);
  return facts;
}

const actionClass = "inline-flex flex-1 items-center justify-center gap-1.5 rounded-md border px-3 py-1.5 text-xs hover:bg-accent";

export function ReportItem({ run, onOpenDirectory, onUpload, onDelete }: ReportItemProps) {
  const t = useTranslations("ReportItem");
  const [open, setOpen] = useState(false);
  const ids = useUploadIds();
  const { organizationSlug } = useReportsAccount();
  // The store's copy carries the latest upload marks.
  const current = useReportsStore((s) => s.runs.find((r) => r.run_id === run.run_id)) ?? run;
  const seen = useReportsStore((s) => !!s.seenUploadErrorRunIds[run.run_id]);
  const state = uploadState(current, ids);
  const uploadError = current.dashboard?.upload_error ?? null;
  const directory = run.directory ?? "";

  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next && state === "failed" && !seen) useReportsStore.getState().markUploadErrorSeen(run.run_id);
  };

  const openDashboard = async () => {
    const runId = current.dashboard?.run_id;
    if (!organizationSlug || !runId) return;
    const url = `${await dashboardAddress()}/${organizationSlug}/~/runs/${runId}`;
    opener.openUrl(url).catch((error) => console.error("Failed to open link:", error));
  };

  return (
    <div className="rounded-md border" data-testid="report-item" data-run-id={run.run_id} data-directory={directory}>
      <div
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={toggle}
        onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), toggle())}
        className="flex cursor-pointer items-center gap-2 px-3 py-2"
      >
        <span className="text-sm">
          {t("runLabel")}
          <span className="font-mono" data-testid="report-run-label">
            {(run.run_id ?? "").slice(0, 6)}
          </span>
        </span>
        {run.unit?.serial_number && <span className="truncate text-sm text-muted-foreground">{run.unit.serial_number}</span>}
        <span className="ml-auto flex items-center gap-2">
          <StatusIcon state={state} seen={seen} />
          <button
            type="button"
            aria-label={open ? t("collapse") : t("expand")}
            onClick={(e) => (e.stopPropagation(), toggle())}
            className="rounded-sm p-0.5 hover:bg-accent"
            data-testid="report-chevron"
          >
            <ChevronDown className={`size-4 ${open ? "rotate-180" : ""}`} aria-hidden />
          </button>
        </span>
      </div>
      {open && (
        <div className="flex flex-col gap-4 border-t px-3 py-3" data-testid="report-details">
          <Section title={t("summary")}>
            <dl className="grid grid-cols-2 gap-x-4 gap-y-2 text-sm" data-testid="report-summary">
              {summaryFacts(run, t).map(([label, value]) => (
                <div key={label} className="min-w-0" data-testid="report-fact" data-label={label}>
                  <dt className="text-xs text-muted-foreground">{label}</dt>
                  <dd className="selectable truncate" data-testid="report-fact-value">
                    {value}
                  </dd>
                </div>
              ))}
            </dl>
          </Section>
          {uploadError && (
            <Section title={t("uploadError")}>
              <pre className="selectable whitespace-pre-wrap break-words font-mono text-xs text-destructive" data-testid="report-upload-error">
                {uploadErrorText(uploadError, (serial) =>
                  [translate("DashboardUpload", "subUnitNotFound", { serial }), translate("DashboardUpload", "subUnitNotFoundDescription", { serial })].join("\n"),
                )}
              </pre>
              <button type="button" onClick={onUpload} className={`${actionClass} w-full`} data-testid="report-retry-upload">
                {t("retryUpload")}
              </button>
            </Section>
          )}
          <Section title={t("local")}>
            <div className="flex gap-2">
              <button
                type="button"
                className={actionClass}
                onClick={() => useSheetStore.getState().setReportJsonOpen(true, directory)}
                data-testid="report-view-json"
              >
                <FileJson className="size-3.5" aria-hidden />
                {t("viewJson")}
              </button>
              {state === "uploaded" ? (
                <button type="button" className={actionClass} onClick={() => void openDashboard()} data-testid="report-open-dashboard">
                  <Globe className="size-3.5" aria-hidden />
                  {t("openDashboard")}
                </button>
              ) : (
                <button type="button" className={actionClass} onClick={onOpenDirectory} data-testid="report-open-directory">
                  <FolderOpen className="size-3.5" aria-hidden />
                  {t("openDirectory")}
                </button>
              )}
              <button type="button" className={`${actionClass} text-destructive`} onClick={onDelete} data-testid="report-delete">
                <Trash2 className="size-3.5" aria-hidden />
                {t("deleteLocal")}
              </button>
            </div>
          </Section>
        </div>
      )}
    </div>
  );
}
