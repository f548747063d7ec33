// Under the run view, once the run has ended: the reports of that run.

import { useTranslations } from "../../i18n/I18nProvider";
import { selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { ReportList } from "./ReportList";

export function ReportsSection() {
  const t = useTranslations("StudioPage.reportsSection");
  const ended = useRuntimeStore((s) => s.execution.mode === "run" && !s.execution.isRunning && !s.execution.isCleaningUp);
  const executionId = useRuntimeStore((s) => s.execution.execution_id);
  const slotCount = useRuntimeStore((s) => s.execution.slots.length);
  const procedureDir = useProcedureStore(selectCurrentProcedureDir);
  // "pending" stands for a run that never started.
  if (!ended || !procedureDir || !executionId || executionId === "pending") return null;
  return (
    <section className="flex flex-col gap-3" data-testid="reports-section">
      <h2 className="text-lg font-semibold">{slotCount > 1 ? t("titlePlural") : t("titleSingular")}</h2>
      <ReportList procedureDir={procedureDir} autoLoad executionId={executionId} />
    </section>
  );
}
