// The typed fields of an operator form: one-line text, multi-line text and
// numbers with their step buttons.

import { useLayoutEffect, useRef } from "react";
import { Minus, Plus } from "lucide-react";
import { NumericFormat } from "react-number-format";
import { useTranslations } from "../../../i18n/I18nProvider";
import { decimalsOf, orderedBounds, readNumber } from "../../../lib/prompts/values";
import { FieldMarks, Frame, addonClass, fieldClass, type RendererProps } from "./frame";

const textOf = (v: unknown) => (typeof v === "string" || typeof v === "number" ? String(v) : "");

export function TextInputRenderer({ component: c, value, onChange, disabled, error }: RendererProps) {
  const text = textOf(value);
  const constrained = typeof c.min_length === "number" || typeof c.max_length === "number" || !!c.pattern;
  return (
    <Frame component={c} error={error} inlineMarks>
      <div className="flex items-center gap-2">
        <div className="flex min-w-0 flex-1">
          {c.prefix && <span className={`${addonClass} rounded-l-md border-r-0`}>{c.prefix}</span>}
          <input
            type="text"
            className={`${fieldClass} ${c.prefix ? "rounded-l-none" : ""} ${c.suffix ? "rounded-r-none" : ""}`}
            value={text}
            placeholder={c.placeholder ?? undefined}
            required={c.required === true}
            minLength={c.min_length ?? undefined}
            maxLength={c.max_length ?? undefined}
            pattern={c.pattern ?? undefined}
            title={c.pattern ?? undefined}
            disabled={disabled}
            aria-invalid={error ? true : undefined}
            aria-label={c.label || c.key}
            onChange={(e) => onChange(e.target.value)}
          />
          {c.suffix && <span className={`${addonClass} rounded-r-md border-l-0`}>{c.suffix}</span>}
        </div>
        <FieldMarks component={c} error={error} hasValue={text !== ""} constrained={constrained} />
      </div>
    </Frame>
  );
}

export function TextareaRenderer({ component: c, value, onChange, disabled, error }: RendererProps) {
  const text = textOf(value);
  const ref = useRef<HTMLTextAreaElement>(null);
  const rows = typeof c.rows === "number" && c.rows > 0 ? c.rows : undefined;
  // Without `rows` the field grows with its content.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || rows) return;
    el.style.height = "auto";
    el.style.height = `${Math.max(80, el.scrollHeight + 2)}px`;
  }, [text, rows]);
  const constrained = typeof c.min_length === "number" || typeof c.max_length === "number";
  return (
    <Frame component={c} error={error} inlineMarks>
      <div className="flex items-start gap-2">
        <textarea
          ref={ref}
          rows={rows}
          className={`${fieldClass} h-auto min-h-20 resize-none py-2`}
          value={text}
          placeholder={c.placeholder ?? undefined}
          required={c.required === true}
          minLength={c.min_length ?? undefined}
          maxLength={c.max_length ?? undefined}
          disabled={disabled}
          aria-invalid={error ? true : undefined}
          aria-label={c.label || c.key}
          onChange={(e) => onChange(e.target.value)}
        />
        <div className="pt-2">
          <FieldMarks component={c} error={error} hasValue={text !== ""} constrained={constrained} />
        </div>
      </div>
    </Frame>
  );
}

const stepButtonClass =
  "inline-flex size-9 shrink-0 items-center justify-center rounded-md border bg-background shadow-xs hover:bg-accent disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4";

export function NumberInputRenderer({ component: c, value, onChange, disabled, error }: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  // Bounds given the wrong way round are swapped, as the checks do.
  const [min, max] = orderedBounds(c.min, c.max);
  // A step of 0 or below moves by 1, as the slider does.
  const step = typeof c.step === "number" && c.step > 0 ? c.step : 1;
  const current = readNumber(value);
  const stepTo = (direction: 1 | -1) => {
    const next = Number(((current ?? 0) + direction * step).toFixed(decimalsOf(step)));
    if ((max !== undefined && next > max) || (min !== undefined && next < min)) return;
    onChange(next);
  };
  const text = typeof value === "number" || typeof value === "string" ? value : "";
  return (
    <Frame component={c} error={error} inlineMarks>
      <div className="flex items-center gap-2">
        <NumericFormat
          className={fieldClass}
          value={text}
          valueIsNumericString={typeof text === "string"}
          allowLeadingZeros={false}
          allowNegative={min === undefined || min < 0}
          placeholder={c.placeholder ?? undefined}
          disabled={disabled}
          aria-invalid={error ? true : undefined}
          aria-label={c.label || c.key}
          onValueChange={(v, info) => {
            if (info.source === "event") onChange(v.floatValue ?? "");
          }}
        />
        <button type="button" className={stepButtonClass} aria-label={t("decrement")} disabled={disabled || (min !== undefined && (current ?? 0) <= min)} onClick={() => stepTo(-1)}>
          <Minus aria-hidden />
        </button>
        <button type="button" className={stepButtonClass} aria-label={t("increment")} disabled={disabled || (max !== undefined && (current ?? 0) >= max)} onClick={() => stepTo(1)}>
          <Plus aria-hidden />
        </button>
        <FieldMarks component={c} error={error} hasValue={current !== undefined} constrained={min !== undefined || max !== undefined} />
      </div>
    </Frame>
  );
}
