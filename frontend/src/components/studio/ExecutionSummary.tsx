// The run settings at a glance, with the pen button of the execution sheet.

import { Pencil } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { iconButtonClass } from "../header/menu";
import { PythonSummaryRow } from "../python/PythonSummaryRow";

export function ExecutionSummary() {
  const t = useTranslations("StudioPage.executionConfig");
  const config = useProcedureStore(selectCurrentProcedureConfig);
  const workers = useRuntimeStore((s) => s.execution.workers);
  const editing = useRuntimeStore((s) => s.execution.mode === "edit");
  if (!config) return null;
  return (
    <section className="flex flex-col gap-2" data-testid="execution-summary">
      <div className="flex items-center gap-2">
        <h2 className="text-lg font-semibold">{t("title")}</h2>
        {editing && (
          <button type="button" className={iconButtonClass} aria-label={t("title")} data-testid="execution-configure" onClick={() => useSheetStore.getState().setExecutionConfigOpen(true)}>
            <Pencil aria-hidden />
          </button>
        )}
      </div>
      <dl className="grid grid-cols-[8rem_1fr] gap-y-1 text-sm">
        <PythonSummaryRow />
        <dt className="text-muted-foreground">{t("onFirstFailure")}</dt>
        <dd data-testid="summary-on-first-failure">{config.execution?.on_first_failure === "continue" ? t("continue") : t("stop")}</dd>
        <dt className="text-muted-foreground">{t("workers")}</dt>
        <dd data-testid="summary-workers">{workers}</dd>
      </dl>
    </section>
  );
}
