// The pieces every operator-form renderer shares: the props, the label
// with its description and required mark, the marks at the right end of a
// field, and the frame shown for a choice without options.

import type { ReactNode } from "react";
import { Check } from "lucide-react";
import { IconTip } from "../../header/menu";
import { useTranslations } from "../../../i18n/I18nProvider";
import { isRequired, type FormComponent, type ShownValue } from "../../../lib/prompts/values";

export type RendererProps = {
  component: FormComponent;
  value: ShownValue;
  onChange(value: unknown): void;
  disabled: boolean;
  error: string | null;
};

export function RequiredMark() {
  const t = useTranslations("OperatorUISection.component");
  return (
    <IconTip label={t("required")}>
      <span className="text-sm leading-none text-destructive" aria-label={t("required")} data-testid="prompt-required">
        *
      </span>
    </IconTip>
  );
}

export function ErrorText({ error }: { error: string }) {
  return (
    <span className="text-xs text-destructive" role="alert" data-testid="prompt-error">
      {error}
    </span>
  );
}

// The label and description above the control; with `inlineMarks` the
// control shows the required mark and the error itself (text fields), else
// the mark follows the label and the error stands under the control.
export function Frame({ component, error, inlineMarks = false, children }: { component: FormComponent; error: string | null; inlineMarks?: boolean; children: ReactNode }) {
  const required = isRequired(component);
  return (
    <div className="flex flex-col gap-1.5" data-testid="prompt-component" data-key={component.key} data-type={component.type}>
      {(component.label || (required && !inlineMarks && !error)) && (
        <div className="flex items-center gap-1 text-sm font-medium">
          {component.label && <span>{component.label}</span>}
          {required && !inlineMarks && !error && <RequiredMark />}
        </div>
      )}
      {component.description && <p className="text-xs text-muted-foreground">{component.description}</p>}
      {children}
      {!inlineMarks && error && <ErrorText error={error} />}
    </div>
  );
}

// The right end of a text or number field: the error, else a check mark
// for a constrained or required field that holds a value, else the
// required mark.
export function FieldMarks({ component, error, hasValue, constrained }: { component: FormComponent; error: string | null; hasValue: boolean; constrained: boolean }) {
  const t = useTranslations("OperatorUISection.component");
  const required = isRequired(component);
  if (error) return <ErrorText error={error} />;
  if (hasValue && (constrained || required)) return <Check className="size-4 shrink-0 text-lime-600 dark:text-lime-400" aria-label={t("valid")} data-testid="prompt-valid" />;
  if (required) return <RequiredMark />;
  return null;
}

export function NoOptions() {
  const t = useTranslations("OperatorUISection.component");
  return <div className="rounded-md border border-dashed p-3 text-center text-sm text-muted-foreground">{t("noOptions")}</div>;
}

export const fieldClass =
  "h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 py-1 text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/40 disabled:cursor-not-allowed aria-invalid:border-destructive";

export const addonClass = "flex items-center border border-input bg-muted px-2 text-sm text-muted-foreground";
