import type { ValidatorSpec } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { validatorChips, validatorSummary, type Outcome } from "./values";

const chip = "inline-flex items-center gap-1 rounded bg-muted px-1.5 py-0.5 font-mono text-[11px]";
const failed = "text-pink-600 dark:text-pink-400 font-semibold";

// The validator chips of a measurement row; `measured` as validatorChips
// takes it.
export function ValidatorChips({ validators, value, passed, measured = false }: { validators: ValidatorSpec[] | null | undefined; value: unknown; passed: boolean; measured?: boolean }) {
  const t = useTranslations("StudioPage.components.measurementRow");
  const chips = validatorChips(validators, value, passed, measured);
  return (
    <span className="flex flex-wrap gap-1">
      {chips.map((c, i) => (
        <code key={i} className={chip} data-testid="validator-chip">
          {c.parts.map((p, j) => (
            <span key={j} className={p.failed ? failed : undefined} data-failed={p.failed || undefined}>
              {p.text}
            </span>
          ))}
          {c.notJudged && (
            <span className={`${failed} font-sans italic`} data-testid="not-judged">
              {t("validator.notJudged")}
            </span>
          )}
        </code>
      ))}
    </span>
  );
}

// The one-line summary of an aggregation's or axis's validators.
export function ValidatorSummary({ validators, outcome }: { validators: ValidatorSpec[] | null | undefined; outcome: Outcome }) {
  const text = validatorSummary(validators);
  if (text === "—") return <span className="text-muted-foreground">—</span>;
  return (
    <code className={`${chip} ${outcome === "FAIL" ? failed : ""}`} data-testid="validator-summary">
      {text}
    </code>
  );
}
