import type { ReactNode } from "react";
import { Sigma } from "lucide-react";
import type { AggregationSpec } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { OutcomeBadge } from "../run/OutcomeBadge";
import { ValidatorSummary } from "./Chips";
import { cell, failRow } from "./cells";
import { NumberDisplay } from "./NumberDisplay";
import { combinedOutcome } from "./values";

function aggregationValue(value: unknown, yes: string, no: string): ReactNode {
  if (value === null || value === undefined) return "—";
  if (typeof value === "number") return <NumberDisplay value={value} />;
  if (typeof value === "boolean") return value ? yes : no;
  if (typeof value === "string") return value;
  return JSON.stringify(value);
}

export function AggregationRows({ aggregations, withValues = true, showOutcome = true, indent = false }: { aggregations: AggregationSpec[]; withValues?: boolean; showOutcome?: boolean; indent?: boolean }) {
  const t = useTranslations("StudioPage.components.aggregationDisplay");
  return (
    <>
      {aggregations.map((a, i) => {
        const outcome = combinedOutcome(a.validators);
        return (
          <tr key={i} className={`border-b text-xs ${outcome === "FAIL" ? failRow : "bg-muted/30"}`} data-testid="aggregation-row" data-outcome={outcome}>
            <td className={`${cell} ${indent ? "pl-8" : "pl-6"}`}>
              <span className="inline-flex items-center gap-1.5 [&_svg]:size-3.5">
                <Sigma className="text-muted-foreground" aria-hidden />
                {a.type}
              </span>
            </td>
            {withValues && <td className={cell}>{aggregationValue(a.value, t("value.true"), t("value.false"))}</td>}
            <td className={cell}>{a.unit}</td>
            <td className={cell}>
              <ValidatorSummary validators={a.validators} outcome={outcome} />
            </td>
            {showOutcome && (
              <td className={cell}>
                <OutcomeBadge variant="compact" state={outcome} />
              </td>
            )}
          </tr>
        );
      })}
    </>
  );
}

