// Where a component's answer goes: a measurement of the phase or a unit
// field, chosen from a searchable list.

import { useState } from "react";
import { Popover } from "radix-ui";
import { Check, ChevronDown } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { Field, buttonClass, inputClass } from "../forms/controls";

const UNIT_FIELDS = ["unit.serial_number", "unit.part_number", "unit.revision_number", "unit.batch_number"];

export const subUnitKey = (s: { key?: string | null; label: string }) => s.key || s.label.toLowerCase().replace(/[^a-z0-9_]/g, "_");

type Entry = { value: string; shown: string };

export function BindToField({ value, onChange, measurementKeys, subUnits }: { value: string; onChange(v: string): void; measurementKeys: string[]; subUnits: { key: string; label: string }[] }) {
  const t = useTranslations("StudioPage.components.componentFormFields");
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const groups: { title: string; entries: Entry[] }[] = [];
  if (measurementKeys.length > 0) groups.push({ title: t("measurements"), entries: measurementKeys.map((k) => ({ value: `measurements.${k}`, shown: `measurements.${k}` })) });
  groups.push({
    title: t("unit"),
    entries: [...UNIT_FIELDS.map((v) => ({ value: v, shown: v })), ...subUnits.map((s) => ({ value: `unit.sub_units.${s.key}`, shown: `sub_units.${s.label}` }))],
  });
  const q = query.trim().toLowerCase();
  const filtered = groups.map((g) => ({ ...g, entries: g.entries.filter((e) => q === "" || e.shown.toLowerCase().includes(q) || e.value.toLowerCase().includes(q)) })).filter((g) => g.entries.length > 0);
  return (
    <Field label={t("bindTo")}>
      <Popover.Root open={open} onOpenChange={(o) => (setOpen(o), o || setQuery(""))}>
        <Popover.Trigger className={`${buttonClass} justify-between font-mono`} data-testid="component-bind">
          <span className={value ? "" : "text-muted-foreground"}>{value || t("bindToPlaceholder")}</span>
          <ChevronDown aria-hidden />
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content align="start" sideOffset={4} className="z-50 w-80 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
            <input autoFocus value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("search")} className={`${inputClass} mb-1`} />
            <div className="max-h-72 overflow-y-auto">
              {filtered.length === 0 && <div className="p-3 text-center text-sm text-muted-foreground">{measurementKeys.length === 0 ? t("noMeasurements") : t("bindToEmpty")}</div>}
              {filtered.map((g) => (
                <div key={g.title}>
                  <div className="px-2 py-1.5 text-xs font-medium text-muted-foreground">{g.title}</div>
                  {g.entries.map((e) => (
                    <button
                      key={e.value}
                      type="button"
                      className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left font-mono text-xs hover:bg-accent"
                      onClick={() => {
                        onChange(e.value === value ? "" : e.value);
                        setOpen(false);
                      }}
                    >
                      <Check className={`size-3.5 ${e.value === value ? "" : "invisible"}`} aria-hidden />
                      {e.shown}
                    </button>
                  ))}
                </div>
              ))}
            </div>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </Field>
  );
}
