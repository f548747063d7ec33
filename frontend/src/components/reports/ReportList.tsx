// The reports of one procedure folder (optionally of one run only): loads
// them afresh when asked to, reloads after every run while it is shown, and
// asks before a report's folder is deleted.

import { useEffect, useState } from "react";
import { FileText, Loader2 } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { errorText } from "../../lib/settingsStore";
import { useReportsStore, type ReportSummary } from "../../stores/reportsStore";
import { DeleteReportDialog } from "./DeleteReportDialog";
import { ReportItem } from "./ReportItem";
import { uploadRun, useReportsAccount } from "./links";

export type ReportListProps = {
  procedureDir: string;
  autoLoad: boolean;
  executionId?: string;
};

export function ReportList({ procedureDir, autoLoad, executionId }: ReportListProps) {
  const t = useTranslations("StudioPage.sheets.reportsSheet.list");
  const runs = useReportsStore((s) => s.runs);
  const loading = useReportsStore((s) => s.runsLoading);
  const error = useReportsStore((s) => s.runsError);
  const { client } = useReportsAccount();
  const [deleting, setDeleting] = useState<ReportSummary | null>(null);

  useEffect(() => {
    if (!autoLoad || !procedureDir) return;
    const store = useReportsStore.getState();
    void store.loadRuns(procedureDir, false);
    void store.setupExecutionListener(procedureDir);
    return () => useReportsStore.getState().cleanupExecutionListener();
  }, [autoLoad, procedureDir]);

  const confirmDelete = async () => {
    const run = deleting;
    if (!run) return;
    setDeleting(null);
    const store = useReportsStore.getState();
    if (await store.deleteRun(procedureDir, run)) await store.loadRuns(procedureDir, false);
  };

  let body;
  if (!procedureDir) body = <p className="py-6 text-center text-sm text-muted-foreground">{t("noProject")}</p>;
  else if (loading) {
    body = (
      <div className="flex justify-center py-6" data-testid="reports-loading">
        <Loader2 className="size-5 animate-spin text-muted-foreground" aria-hidden />
      </div>
    );
  } else if (error) {
    body = (
      <p className="selectable py-4 text-sm text-destructive" data-testid="reports-error">
        {t("loadError", { error: errorText(error) })}
      </p>
    );
  } else {
    const shown = executionId ? runs.filter((r) => r.execution_id === executionId) : runs;
    body =
      shown.length === 0 ? (
        <div className="flex flex-col items-center gap-1 py-6 text-center" data-testid="reports-empty">
          <FileText className="size-6 text-muted-foreground" aria-hidden />
          <p className="text-sm font-medium">{t("empty.title")}</p>
          <p className="text-xs text-muted-foreground">{t("empty.description")}</p>
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          {shown.map((run, i) => (
            <ReportItem
              key={run.run_id || `#${i}`}
              run={run}
              onOpenDirectory={() => void useReportsStore.getState().openRunDirectory(procedureDir, run.directory ?? "")}
              onUpload={() => uploadRun(procedureDir, run, client)}
              onDelete={() => setDeleting(run)}
            />
          ))}
        </div>
      );
  }

  return (
    <div data-testid="report-list">
      {body}
      <DeleteReportDialog run={deleting} onConfirm={() => void confirmDelete()} onCancel={() => setDeleting(null)} />
    </div>
  );
}
