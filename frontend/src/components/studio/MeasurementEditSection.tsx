// The measurements of an open phase row in edit mode: the declared ones in
// the results table, each with a button that opens the phase sheet on it,
// or, without any, the way to add the first.

import { Gauge, Plus, Ruler } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import type { UiPhase } from "../../stores/procedure/phases";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { buttonClass } from "../forms/controls";
import { MeasurementTable } from "../results/MeasurementTable";
import { Section } from "../run/Section";
import { ADD_NEW_MEASUREMENT } from "../sheets/PhaseConfigSheet";

const NO_MEASUREMENTS = "StudioPage.components.noMeasurements";

// The phase sheet, opened on one measurement or on the new-measurement row.
function openOn(phaseKey: string, measurement: string) {
  useRuntimeStore.getState().select("phase", phaseKey);
  useSheetStore.getState().setPhaseConfigOpen(true, measurement);
}

export function MeasurementEditSection({ phase }: { phase: UiPhase }) {
  const t = useTranslations("PhaseRowSections");
  const tEmpty = useTranslations(NO_MEASUREMENTS);
  const declared = phase.measurements ?? [];
  if (declared.length === 0) {
    return (
      <div className="mx-4 mb-3 flex flex-col items-center gap-2 rounded-md border border-dashed p-6 text-center" data-testid="measurements-empty">
        <Gauge className="size-6 text-muted-foreground" aria-hidden />
        <div className="text-sm font-medium">{tEmpty("title")}</div>
        <div className="text-xs text-muted-foreground">{tEmpty("description")}</div>
        <button type="button" className={buttonClass} data-testid="measurements-add" onClick={() => openOn(phase.key, ADD_NEW_MEASUREMENT)}>
          <Plus aria-hidden />
          {tEmpty("addButton")}
        </button>
      </div>
    );
  }
  return (
    <div className="px-4 pb-3">
      <Section title={t("measurements")} icon={<Ruler aria-hidden />} testId="measurements-section">
        <MeasurementTable declared={declared} onEdit={(key) => openOn(phase.key, key)} />
      </Section>
    </div>
  );
}
