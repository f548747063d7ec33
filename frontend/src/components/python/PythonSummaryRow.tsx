// The execution summary's "Python" row: shown only when a phase of the
// procedure names a Python callable.

import { useTranslations } from "../../i18n/I18nProvider";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import { summaryStatus, usePythonEnvironmentStore } from "../../stores/pythonEnvironmentStore";

export function PythonSummaryRow() {
  const t = useTranslations("StudioPage.executionConfig");
  const config = useProcedureStore(selectCurrentProcedureConfig);
  const status = usePythonEnvironmentStore(summaryStatus);
  const hasPython = !!config && [config.setup, config.main, config.teardown].some((list) => (list ?? []).some((p) => !!p.python));
  if (!hasPython) return null;
  return (
    <>
      <dt className="text-muted-foreground">{t("python")}</dt>
      <dd data-testid="summary-python">{t(`pythonStatus.${status}`)}</dd>
    </>
  );
}
