// A field that takes only a number: "." as decimal separator, no leading
// zeros, negatives unless forbidden, a fixed count of decimals on request.

import { NumericFormat } from "react-number-format";
import { inputClass } from "./controls";

export type NumberFieldProps = {
  value: number | null | undefined;
  onValueChange(value: number | null): void;
  allowNegative?: boolean;
  decimals?: number;
  placeholder?: string;
  disabled?: boolean;
  onBlur?: () => void;
  className?: string;
  id?: string;
  "aria-label"?: string;
  "data-testid"?: string;
};

export function NumberField({ value, onValueChange, allowNegative = true, decimals, placeholder, disabled, onBlur, className, ...rest }: NumberFieldProps) {
  return (
    <NumericFormat
      {...rest}
      value={value ?? ""}
      valueIsNumericString={false}
      allowNegative={allowNegative}
      allowLeadingZeros={false}
      decimalSeparator="."
      thousandSeparator={false}
      decimalScale={decimals}
      fixedDecimalScale={false}
      placeholder={placeholder}
      disabled={disabled}
      inputMode="decimal"
      onBlur={onBlur}
      onValueChange={(values, source) => {
        if (source.source !== "event") return;
        onValueChange(values.value === "" || values.value === "-" ? null : (values.floatValue ?? null));
      }}
      className={`${inputClass} ${className ?? ""}`}
    />
  );
}
