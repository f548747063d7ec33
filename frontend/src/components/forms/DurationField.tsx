// A duration in milliseconds, shown in the largest unit that divides it.

import { useState } from "react";
import { DropdownMenu } from "radix-ui";
import { ChevronDown } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { itemClass, menuContentClass } from "../header/menu";
import { NumberField } from "./NumberField";
import { DURATION_UNITS, UNIT_MS, durationUnitOf, toMilliseconds, type DurationUnit } from "./fieldRules";

export type DurationFieldProps = {
  value: number | null | undefined;
  onChange(ms: number | null): void;
  min?: number;
  placeholder?: string;
  onBlur?: () => void;
  "data-testid"?: string;
};

const UNIT_NAMES: Record<DurationUnit, string> = { ms: "milliseconds", s: "seconds", m: "minutes", h: "hours" };

export function DurationField({ value, onChange, min, placeholder, onBlur, ...rest }: DurationFieldProps) {
  const t = useTranslations("StudioPage.components.durationField");
  // The unit stays as chosen while the user types; it follows the value
  // when the value changes from outside.
  const [chosen, setChosen] = useState<{ unit: DurationUnit; forValue: number | null | undefined } | null>(null);
  const unit = chosen && chosen.forValue === value ? chosen.unit : durationUnitOf(value);
  const shown = value === null || value === undefined ? 0 : value / UNIT_MS[unit];
  return (
    <div className="flex items-center gap-1" data-testid={rest["data-testid"]}>
      <NumberField
        value={value === null || value === undefined ? null : shown}
        placeholder={placeholder}
        allowNegative={false}
        onBlur={onBlur}
        data-testid={rest["data-testid"] ? `${rest["data-testid"]}-amount` : undefined}
        onValueChange={(amount) => {
          if (amount === null) {
            setChosen({ unit, forValue: null });
            onChange(null);
            return;
          }
          if (min !== undefined && amount < min) return;
          const ms = toMilliseconds(amount, unit);
          setChosen({ unit, forValue: ms });
          onChange(ms);
        }}
      />
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="inline-flex h-9 items-center gap-1 rounded-md border px-2 font-mono text-sm" data-testid={rest["data-testid"] ? `${rest["data-testid"]}-unit` : undefined}>
          {unit}
          <ChevronDown className="size-3.5" aria-hidden />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" className={menuContentClass}>
            {DURATION_UNITS.map((u) => (
              <DropdownMenu.Item
                key={u}
                className={itemClass}
                onSelect={() => {
                  const ms = toMilliseconds(shown, u);
                  setChosen({ unit: u, forValue: value === null || value === undefined ? value : ms });
                  if (value !== null && value !== undefined) onChange(ms);
                }}
              >
                <span className="w-6 font-mono">{u}</span>
                <span>{t(UNIT_NAMES[u])}</span>
              </DropdownMenu.Item>
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}
