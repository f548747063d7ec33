import { useState } from "react";
import type { MeasurementSpec } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { OutcomeBadge } from "../run/OutcomeBadge";
import { AggregationRows } from "./AggregationRows";
import { ValidatorChips } from "./Chips";
import { cell, failRow, Pill, TypeIcon } from "./cells";
import { ExpandedContent } from "./ExpandedContent";
import type { ResultMeasurement } from "./MeasurementTable";
import { NumberDisplay } from "./NumberDisplay";
import { isUnmeasured } from "../../lib/unmeasured";
import { measurementOutcome, valueType, type ValueType } from "./values";

// One measurement with a result: its value, unit, validators and outcome;
// JSON, chart and aggregations open below it.
function ValueCell({ value, type, unmeasured }: { value: unknown; type: ValueType; unmeasured: boolean }) {
  const t = useTranslations("StudioPage.components.measurementRow");
  if (unmeasured) return <span className="text-muted-foreground italic" data-testid="not-measured">{t("value.notMeasured")}</span>;
  if (type === "numeric") return <NumberDisplay value={value as number} />;
  if (type === "boolean") return <span>{value ? t("value.true") : t("value.false")}</span>;
  if (type === "string") {
    const text = String(value);
    const shown = text.length > 15 ? `"${text.slice(0, 15)}..."` : `"${text}"`;
    return (
      <span title={`"${text}"`} data-testid="string-value">
        {shown}
      </span>
    );
  }
  return null;
}

export function ResultRow({ result, spec, columns, withValues, showOutcome }: { result: ResultMeasurement; spec: MeasurementSpec; columns: number; withValues: boolean; showOutcome: boolean }) {
  const t = useTranslations("StudioPage.components.measurementRow");
  const [open, setOpen] = useState(false);
  const type = valueType(result.value);
  const outcome = measurementOutcome(result);
  const unmeasured = isUnmeasured(result);
  const aggregations = result.aggregations ?? [];
  const openable = type === "json" || type === "multi-dimensional" || aggregations.length > 0;
  const pill = !openable ? "" : type === "json" ? t("type.json") : type === "multi-dimensional" ? t("type.chart") : `${t("label.aggregations")} (${aggregations.length})`;
  return (
    <>
      <tr
        className={`border-b last:border-0 ${outcome === "FAIL" ? failRow : ""} ${openable ? "cursor-pointer hover:bg-accent/50" : ""}`}
        data-testid="measurement-row"
        data-key={spec.key}
        data-outcome={outcome}
        onClick={openable ? () => setOpen(!open) : undefined}
      >
        <td className={cell}>
          <span className="inline-flex items-center gap-1.5">
            <TypeIcon type={type} value={result.value} />
            {spec.name || result.name}
          </span>
        </td>
        {withValues && (
          <td className={cell} data-testid="measurement-value">
            <ValueCell value={result.value} type={type} unmeasured={unmeasured} />
            {openable && <Pill label={pill} open={open} />}
          </td>
        )}
        <td className={cell}>{result.unit ?? spec.unit}</td>
        <td className={cell}>
          <ValidatorChips validators={result.validators} value={result.value} passed={outcome === "PASS"} measured={!unmeasured} />
        </td>
        {showOutcome && (
          <td className={cell}>
            <OutcomeBadge variant="compact" state={outcome} />
          </td>
        )}
      </tr>
      {open && (
        <>
          {(type === "json" || type === "multi-dimensional") && (
            <tr className="border-b">
              <td colSpan={columns} className="p-2">
                <ExpandedContent value={result.value} type={type} />
              </td>
            </tr>
          )}
          <AggregationRows aggregations={aggregations} withValues={withValues} showOutcome={showOutcome} />
        </>
      )}
    </>
  );
}

