// One validator: an operator and the expected value.

import { useState } from "react";
import { Trash2 } from "lucide-react";
import type { ValidatorSpec } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { Field, NativeSelect, TextInput, buttonClass } from "../forms/controls";
import { expectedValueWarning, formatExpectedValue, parseExpectedValue } from "./expectedValue";

export const ALL_OPERATORS = ["==", "!=", ">", ">=", "<", "<=", "in", "not in", "matches"];
export const AXIS_OPERATORS = ["==", "!="];

export function ValidatorEditor({ validator, operators, onChange, onDelete, onBlur, testId }: { validator: ValidatorSpec; operators: string[]; onChange(v: ValidatorSpec): void; onDelete(): void; onBlur(): void; testId?: string }) {
  const t = useTranslations("StudioPage.components.measurementConfigEditor.validator");
  // The field keeps what was typed ("1." on the way to "1.5"); a value from
  // outside replaces it.
  const [text, setText] = useState(() => formatExpectedValue(validator.expected_value));
  const [shownFor, setShownFor] = useState<unknown>(validator.expected_value);
  if (shownFor !== validator.expected_value && JSON.stringify(parseExpectedValue(text)) !== JSON.stringify(validator.expected_value ?? null)) {
    setShownFor(validator.expected_value);
    setText(formatExpectedValue(validator.expected_value));
  }
  const warning = expectedValueWarning(validator.expected_value);
  const operator = validator.operator ?? "";
  return (
    <div className="flex flex-col gap-2 rounded-md border p-3" data-testid={testId}>
      <div className="grid grid-cols-[10rem_1fr] gap-2">
        <Field label={t("operator")}>
          <NativeSelect data-testid={testId ? `${testId}-operator` : undefined} value={operator} onChange={(e) => onChange({ ...validator, operator: e.target.value === "" ? null : e.target.value })} onBlur={onBlur}>
            <option value="">{t("operatorPlaceholder")}</option>
            {operator !== "" && !operators.includes(operator) && <option value={operator}>{operator}</option>}
            {operators.map((op) => (
              <option key={op} value={op}>
                {op}
              </option>
            ))}
          </NativeSelect>
        </Field>
        <Field label={t("expectedValue")}>
          <TextInput
            data-testid={testId ? `${testId}-expected` : undefined}
            className={warning ? "border-amber-500" : ""}
            value={text}
            placeholder={t("expectedValuePlaceholder")}
            onChange={(e) => {
              const value = parseExpectedValue(e.target.value);
              setText(e.target.value);
              setShownFor(value);
              onChange({ ...validator, expected_value: value });
            }}
            onBlur={onBlur}
          />
        </Field>
      </div>
      {warning === "boolean" && <p className="text-xs text-amber-600 dark:text-amber-400">{t("booleanTypeWarning")}</p>}
      {warning === "stringBool" && <p className="text-xs text-amber-600 dark:text-amber-400" data-testid="string-bool-warning">{t("stringBoolTypeWarning")}</p>}
      <button type="button" className={`${buttonClass} self-start text-destructive`} onClick={onDelete}>
        <Trash2 aria-hidden />
        {t("deleteButton")}
      </button>
    </div>
  );
}
