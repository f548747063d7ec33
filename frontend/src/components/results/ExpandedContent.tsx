import { Fragment, lazy, Suspense, useState } from "react";
import type { AxisSpec } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { OutcomeBadge } from "../run/OutcomeBadge";
import { AggregationRows } from "./AggregationRows";
import { useAxisNames } from "./axisNames";
import { ValidatorSummary } from "./Chips";
import { cell, failRow, Pill } from "./cells";
import { axisLabel, axisOutcome, combinedOutcome, multiDimOf, type ValueType } from "./values";

const MultiDimChart = lazy(() => import("./MultiDimChart"));

// The opened part of a JSON or multi-dimensional result.
export function ExpandedContent({ value, type }: { value: unknown; type: ValueType }) {
  const t = useTranslations("StudioPage.components.expandedMeasurementContent");
  const names = useAxisNames();
  if (type === "json") {
    return (
      <pre className="selectable max-h-80 overflow-auto rounded-md bg-muted/50 p-2 font-mono text-xs" data-testid="json-content">
        {JSON.stringify(value, null, 2)}
      </pre>
    );
  }
  const md = multiDimOf(value);
  const axes: { axis: AxisSpec; label: string }[] = [];
  if (md?.x_axis) axes.push({ axis: md.x_axis, label: axisLabel(md.x_axis, names.xAxis) });
  (md?.y_axis ?? []).forEach((axis, i) => axes.push({ axis, label: axisLabel(axis, `${names.ySeries} ${i + 1}`) }));
  const hasData = axes.some(({ axis }) => Array.isArray(axis.data) && axis.data.length > 0);
  if (!md || !hasData) return <p className="text-sm text-muted-foreground">{t("empty.noMultiDimensionalData")}</p>;
  const checked = axes.filter(({ axis }) => (axis.validators?.length ?? 0) > 0 || (axis.aggregations?.length ?? 0) > 0);
  return (
    <div className="flex flex-col gap-2" data-testid="multi-dim-content">
      <Suspense fallback={<div className="h-80" />}>
        <MultiDimChart value={md} />
      </Suspense>
      {checked.length > 0 && (
        <table className="w-full text-sm">
          <tbody>
            {checked.map(({ axis, label }, i) => (
              <AxisRow key={i} axis={axis} label={label} pill={t("label.aggregations")} />
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function AxisRow({ axis, label, pill }: { axis: AxisSpec; label: string; pill: string }) {
  const [open, setOpen] = useState(false);
  const outcome = axisOutcome(axis);
  const aggregations = axis.aggregations ?? [];
  return (
    <Fragment>
      <tr
        className={`border-b ${outcome === "FAIL" ? failRow : ""} ${aggregations.length > 0 ? "cursor-pointer hover:bg-accent/50" : ""}`}
        data-testid="axis-row"
        data-outcome={outcome}
        onClick={aggregations.length > 0 ? () => setOpen(!open) : undefined}
      >
        <td className={cell}>{label}</td>
        <td className={cell}>
          —{aggregations.length > 0 && <Pill label={`${pill} (${aggregations.length})`} open={open} />}
        </td>
        <td className={cell} />
        <td className={cell}>
          <ValidatorSummary validators={axis.validators} outcome={combinedOutcome(axis.validators)} />
        </td>
        <td className={cell}>
          <OutcomeBadge variant="compact" state={outcome} />
        </td>
      </tr>
      {open && <AggregationRows aggregations={aggregations} indent />}
    </Fragment>
  );
}
