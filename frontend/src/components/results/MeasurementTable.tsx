// The measurement results of one attempt: one row per declared
// measurement, a result row where the phase sent a value, else a
// placeholder; rows with JSON, charts or aggregations open below.

import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { Braces, Circle, Pencil } from "lucide-react";
import type { Measurement, MeasurementSpec } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { ValidatorChips } from "./Chips";
import { ResultRow } from "./MeasurementRow";
import { cell } from "./cells";

export type ResultMeasurement = Omit<Measurement, "value"> & { value: unknown };
export type Results = Record<string, ResultMeasurement>;

// A long table is drawn in parts: at first the rows that fit in the window
// below its top, then more each frame, so that opening a row paints at once.
const ROW_PX = 35; // a row of one line, with its validator chips
const MORE_ROWS = 60;

function useRowsShown(total: number, body: RefObject<HTMLTableSectionElement | null>): number {
  // A table that the window could show whole is drawn whole; a longer one
  // is measured (null) before its first part.
  const [shown, setShown] = useState<number | null>(() => (total <= Math.ceil(window.innerHeight / ROW_PX) ? total : null));
  useLayoutEffect(() => {
    if (shown !== null || !body.current) return;
    const room = window.innerHeight - body.current.getBoundingClientRect().top;
    setShown(Math.max(0, Math.ceil(room / ROW_PX)));
  }, [shown, body]);
  useEffect(() => {
    if (shown === null || shown >= total) return;
    const frame = requestAnimationFrame(() => setShown((n) => Math.min(total, (n ?? 0) + MORE_ROWS)));
    return () => cancelAnimationFrame(frame);
  }, [shown, total]);
  return Math.min(shown ?? 0, total);
}

// `onEdit` (edit mode, where there are no results) adds a column whose
// button edits that measurement.
export function MeasurementTable({ declared, results, showOutcome = false, onEdit }: { declared: MeasurementSpec[]; results?: Results; showOutcome?: boolean; onEdit?: (key: string) => void }) {
  const t = useTranslations("StudioPage.components.measurementTable");
  const withValues = !!results && Object.keys(results).length > 0;
  const body = useRef<HTMLTableSectionElement>(null);
  const shown = useRowsShown(declared.length, body);
  if (declared.length === 0 && !onEdit) {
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
  const columns = 3 + (withValues ? 1 : 0) + (showOutcome ? 1 : 0) + (onEdit ? 1 : 0);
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
            {onEdit && <th className={`${cell} w-8`} />}
          </tr>
        </thead>
        <tbody ref={body}>
          {declared.slice(0, shown).map((spec, i) => {
            const result = results?.[spec.key];
            return result ? (
              <ResultRow key={spec.key || i} result={result} spec={spec} columns={columns} withValues={withValues} showOutcome={showOutcome} />
            ) : (
              <PlaceholderRow key={spec.key || i} spec={spec} withValues={withValues} showOutcome={showOutcome} onEdit={onEdit} />
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

function PlaceholderRow({ spec, withValues, showOutcome, onEdit }: { spec: MeasurementSpec; withValues: boolean; showOutcome: boolean; onEdit?: (key: string) => void }) {
  const t = useTranslations("StudioPage.components.measurementTable");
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
      {onEdit && (
        <td className={cell}>
          <button
            type="button"
            className="rounded-md p-1 text-muted-foreground hover:bg-accent hover:text-foreground [&_svg]:size-3.5"
            aria-label={t("edit", { name: spec.name })}
            title={t("edit", { name: spec.name })}
            data-testid="measurement-edit"
            onClick={() => onEdit(spec.key)}
          >
            <Pencil aria-hidden />
          </button>
        </td>
      )}
    </tr>
  );
}

