// The reports of one procedure folder (optionally of one run only): loads
// them afresh when asked to, reloads after every run while it is shown, and
// asks before a report's folder is deleted.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { FileText, Loader2 } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { errorText } from "../../lib/settingsStore";
import { useReportsStore, type ReportSummary } from "../../stores/reportsStore";
import { DeleteReportDialog } from "./DeleteReportDialog";
import { ReportItem } from "./ReportItem";
import { uploadRun, useReportsAccount } from "./links";

// A long list draws its first rows and the next ones as they come near the
// bottom of the view; a box of the missing rows' height stands for the rest,
// so the scroll bar has the whole list's length. Rows once drawn stay (an
// open item keeps its state and its height). The view is measured after the
// first rows are painted.
const STRIDE_PX = 48; // a closed row and the gap below it
const FIRST_ROWS = 16;
const MARGIN_ROWS = 5;

function scrollParent(element: HTMLElement | null): HTMLElement | null {
  for (let e = element?.parentElement ?? null; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

function GrowingRows<T>({ items, row }: { items: T[]; row: (item: T, index: number) => ReactNode }) {
  const drawn = useRef<HTMLDivElement>(null);
  const [end, setEnd] = useState(FIRST_ROWS);
  const count = items.length;
  const shown = Math.min(end, count);

  useEffect(() => {
    const rows = drawn.current;
    if (!rows || shown >= count) return;
    let view: HTMLElement | null = null;
    const update = () => {
      view ??= scrollParent(rows);
      if (!view) return;
      const gap = view.getBoundingClientRect().bottom - rows.getBoundingClientRect().bottom;
      if (gap > -MARGIN_ROWS * STRIDE_PX) setEnd((e) => Math.min(count, Math.max(e, shown) + Math.ceil(Math.max(0, gap) / STRIDE_PX) + MARGIN_ROWS));
    };
    // Measured with the frame's own layout, not in the middle of the update.
    const frame = requestAnimationFrame(() => {
      update();
      view?.addEventListener("scroll", update, { passive: true });
    });
    window.addEventListener("resize", update);
    return () => {
      cancelAnimationFrame(frame);
      view?.removeEventListener("scroll", update);
      window.removeEventListener("resize", update);
    };
  }, [shown, count]);

  return (
    <div style={{ paddingBottom: (count - shown) * STRIDE_PX }}>
      <div ref={drawn} className="flex flex-col gap-2">
        {items.slice(0, shown).map(row)}
      </div>
    </div>
  );
}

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
        <GrowingRows
          items={shown}
          row={(run, i) => (
            <ReportItem
              key={run.run_id || `#${i}`}
              run={run}
              onOpenDirectory={() => void useReportsStore.getState().openRunDirectory(procedureDir, run.directory ?? "")}
              onUpload={() => uploadRun(procedureDir, run, client)}
              onDelete={() => setDeleting(run)}
            />
          )}
        />
      );
  }

  return (
    <div data-testid="report-list">
      {body}
      <DeleteReportDialog run={deleting} onConfirm={() => void confirmDelete()} onCancel={() => setDeleting(null)} />
    </div>
  );
}
