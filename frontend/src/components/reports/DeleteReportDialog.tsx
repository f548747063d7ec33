// The confirmation before a report's folder is deleted: it says whether the
// report reached the dashboard (its dashboard run id is set).

import { AlertDialog } from "radix-ui";
import { useTranslations } from "../../i18n/I18nProvider";
import type { ReportSummary } from "../../stores/reportsStore";

export type DeleteReportDialogProps = {
  run: ReportSummary | null;
  onConfirm(): void;
  onCancel(): void;
};

function Fact({ label, value }: { label: string; value: string }) {
  return (
    <p>
      <span className="font-semibold">{label}:</span> <span className="selectable">{value}</span>
    </p>
  );
}

export function DeleteReportDialog({ run, onConfirm, onCancel }: DeleteReportDialogProps) {
  const t = useTranslations("DeleteReportDialog");
  const uploaded = !!run?.dashboard?.run_id;
  const kind = uploaded ? "uploadedReport" : "localReport";
  return (
    <AlertDialog.Root open={run !== null} onOpenChange={(open) => !open && onCancel()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <AlertDialog.Content
          className="fixed left-1/2 top-1/2 z-50 w-[30rem] max-w-[90vw] -translate-x-1/2 -translate-y-1/2 rounded-lg border bg-background p-6 shadow-lg"
          data-testid="delete-report-dialog"
          data-kind={kind}
        >
          <AlertDialog.Title className="text-lg font-semibold">{t(`${kind}.title`)}</AlertDialog.Title>
          <AlertDialog.Description asChild>
            <div className="mt-3 flex flex-col gap-3 text-sm text-muted-foreground">
              {uploaded ? <p>{t("uploadedReport.description")}</p> : <p className="font-bold text-destructive">{t("localReport.warning")}</p>}
              <div className="flex flex-col gap-1 text-foreground">
                <Fact label={t(`${kind}.runId`)} value={(run?.run_id ?? "").slice(0, 8)} />
                <Fact label={t(`${kind}.outcome`)} value={run?.outcome ?? ""} />
                <Fact label={t(`${kind}.status`)} value={uploaded ? t("uploadedReport.statusUploaded") : t("localReport.statusNotUploaded")} />
              </div>
              {uploaded ? (
                <p>{t("uploadedReport.warning")}</p>
              ) : (
                <>
                  <p>{t("localReport.description")}</p>
                  <p className="font-bold">{t("localReport.confirm")}</p>
                </>
              )}
            </div>
          </AlertDialog.Description>
          <div className="mt-6 flex justify-end gap-2">
            <AlertDialog.Cancel className="rounded-md border px-4 py-2 text-sm hover:bg-accent" data-testid="delete-report-cancel">
              {t("cancel")}
            </AlertDialog.Cancel>
            <AlertDialog.Action
              onClick={onConfirm}
              data-testid="delete-report-confirm"
              className={`rounded-md px-4 py-2 text-sm ${uploaded ? "bg-primary text-primary-foreground" : "bg-destructive text-white"}`}
            >
              {t("delete")}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
