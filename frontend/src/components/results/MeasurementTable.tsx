// The measurement results of one attempt: one row per declared
// measurement, a result row where the phase sent a value, else a
// placeholder; rows with JSON, charts or aggregations open below.

import { Braces, Circle } from "lucide-react";
import type { Measurement, MeasurementSpec } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { ValidatorChips } from "./Chips";
import { ResultRow } from "./MeasurementRow";
import { cell } from "./cells";

export type ResultMeasurement = Omit<Measurement, "value"> & { value: unknown };
export type Results = Record<string, ResultMeasurement>;

export function MeasurementTable({ declared, results, showOutcome = false }: { declared: MeasurementSpec[]; results?: Results; showOutcome?: boolean }) {
  const t = useTranslations("StudioPage.components.measurementTable");
  const withValues = !!results && Object.keys(results).length > 0;
  if (declared.length === 0) {
    return (
      <table className="w-full text-sm" data-testid="measurement-table">
        <thead>
          <tr className="text-left text-xs text-muted-foreground">
            <th className={cell}>{t("header.name")}</th>
            <th className={cell}>{t("header.unit")}</th>
            <th className={cell}>{t("header.validators")}</th>
            <th className={cell}>{t("header.status")}</th>
          </tr>
        </thead>
        <tbody>
          <tr>
            <td colSpan={4} className={`${cell} text-center text-muted-foreground`}>
              {t("empty.noMeasurementsAvailable")}
            </td>
          </tr>
        </tbody>
      </table>
    );
  }
  const columns = 3 + (withValues ? 1 : 0) + (showOutcome ? 1 : 0);
  return (
    <div className="overflow-x-auto rounded-md border">
      <table className="w-full text-sm" data-testid="measurement-table">
        <thead>
          <tr className="border-b text-left text-xs text-muted-foreground">
            <th className={cell}>{t("header.name")}</th>
            {withValues && <th className={cell}>{t("header.value")}</th>}
            <th className={cell}>{t("header.unit")}</th>
            <th className={cell}>{t("header.validators")}</th>
            {showOutcome && (
              <th className={`${cell} w-8`}>
                <Circle className="size-3" aria-hidden />
              </th>
            )}
          </tr>
        </thead>
        <tbody>
          {declared.map((spec, i) => {
            const result = results?.[spec.key];
            return result ? (
              <ResultRow key={spec.key || i} result={result} spec={spec} columns={columns} withValues={withValues} showOutcome={showOutcome} />
            ) : (
              <PlaceholderRow key={spec.key || i} spec={spec} withValues={withValues} showOutcome={showOutcome} />
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function PlaceholderRow({ spec, withValues, showOutcome }: { spec: MeasurementSpec; withValues: boolean; showOutcome: boolean }) {
  const unset = (spec.validators ?? []).map((v) => ({ ...v, outcome: "UNSET" as const }));
  return (
    <tr className="border-b last:border-0" data-testid="measurement-placeholder" data-key={spec.key} title={spec.description ?? undefined}>
      <td className={`${cell} text-muted-foreground`}>
        <span className="inline-flex items-center gap-1.5 [&_svg]:size-3.5">
          <Braces aria-hidden />
          {spec.name}
        </span>
      </td>
      {withValues && <td className={cell} />}
      <td className={cell}>{spec.unit}</td>
      <td className={cell}>
        <ValidatorChips validators={unset} value={undefined} passed />
      </td>
      {showOutcome && <td className={`${cell} text-muted-foreground`}>—</td>}
    </tr>
  );
}

