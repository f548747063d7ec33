// Unit identification fields; every change is saved at once.

import { useCallback } from "react";
import { ChevronDown, IdCard, Plus, Trash2 } from "lucide-react";
import type { ProcedureDefinition, UnitConfig, UnitFieldConfig } from "../../bindings";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { Field, SwitchRow, TextInput, buttonClass, smallIconButtonClass } from "../forms/controls";
import { leadingDigits } from "../forms/fieldRules";
import { useSheetSave, useWorkingCopy } from "../forms/useSheetSave";
import { useTranslations, type Translator } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";

type FieldSettings = { default_value: string | null; placeholder: string | null; min_length: number | null; max_length: number | null; pattern: string | null };
type SubUnitRow = { label: string; serial_number: FieldSettings | null; collapsed: boolean };
export type UnitWorking = {
  auto_identify: boolean;
  serial_number: FieldSettings | null;
  part_number: FieldSettings | null;
  revision_number: FieldSettings | null;
  batch_number: FieldSettings | null;
  sub_units: SubUnitRow[];
};

const emptySettings = (): FieldSettings => ({ default_value: null, placeholder: null, min_length: null, max_length: null, pattern: null });

const settingsOf = (f: UnitFieldConfig | null | undefined): FieldSettings | null =>
  f ? { default_value: f.default_value ?? null, placeholder: f.placeholder ?? null, min_length: f.min_length ?? null, max_length: f.max_length ?? null, pattern: f.pattern ?? null } : null;

export function unitWorkingOf(unit: UnitConfig | null | undefined): UnitWorking {
  const u = unit ?? {};
  return {
    auto_identify: u.auto_identify ?? false,
    serial_number: settingsOf(u.serial_number),
    part_number: settingsOf(u.part_number),
    revision_number: settingsOf(u.revision_number),
    batch_number: settingsOf(u.batch_number),
    sub_units: (u.sub_units ?? []).map((s) => ({ label: s.label, serial_number: settingsOf(s.serial_number), collapsed: true })),
  };
}

const filled = (f: FieldSettings | null) => (f?.default_value ?? "").trim() !== "";
export const canAutoIdentify = (w: Pick<UnitWorking, "serial_number" | "part_number">) => filled(w.serial_number) && filled(w.part_number);

// The unit block written back; sub-unit keys are derived again from labels.
export function unitBlockOf(w: UnitWorking): UnitConfig {
  const out: UnitConfig = { auto_identify: w.auto_identify, serial_number: w.serial_number, part_number: w.part_number };
  if (w.revision_number) out.revision_number = w.revision_number;
  if (w.batch_number) out.batch_number = w.batch_number;
  const rows = w.sub_units.filter((r) => r.label.trim() !== "");
  if (rows.length > 0) out.sub_units = rows.map((r) => ({ label: r.label.trim(), serial_number: r.serial_number }));
  return out;
}

const mergeUnit = (w: UnitWorking, _config: ProcedureDefinition) => ({ unit: unitBlockOf(w) });

type FieldKey = "serial_number" | "part_number" | "revision_number" | "batch_number";

function SettingsFields({ value, onChange, onBlur, t, idPrefix }: { value: FieldSettings; onChange(v: FieldSettings): void; onBlur(): void; t: Translator; idPrefix: string }) {
  const text = (v: string) => (v === "" ? null : v);
  return (
    <div className="flex flex-col gap-3">
      <Field label={t("field.defaultValue.label")} description={t("field.defaultValue.description")}>
        <TextInput data-testid={`${idPrefix}-default`} value={value.default_value ?? ""} placeholder={t("field.defaultValue.placeholder")} onChange={(e) => onChange({ ...value, default_value: text(e.target.value) })} onBlur={onBlur} />
      </Field>
      <Field label={t("field.placeholder.label")} description={t("field.placeholder.description")}>
        <TextInput value={value.placeholder ?? ""} placeholder={t("field.placeholder.placeholder")} onChange={(e) => onChange({ ...value, placeholder: text(e.target.value) })} onBlur={onBlur} />
      </Field>
      <div className="grid grid-cols-3 gap-2">
        <Field label={t("field.minLength.label")}>
          <TextInput inputMode="numeric" value={value.min_length ?? ""} placeholder={t("field.minLength.placeholder")} onChange={(e) => onChange({ ...value, min_length: leadingDigits(e.target.value) })} onBlur={onBlur} />
        </Field>
        <Field label={t("field.maxLength.label")}>
          <TextInput inputMode="numeric" value={value.max_length ?? ""} placeholder={t("field.maxLength.placeholder")} onChange={(e) => onChange({ ...value, max_length: leadingDigits(e.target.value) })} onBlur={onBlur} />
        </Field>
        <Field label={t("field.pattern.label")}>
          <TextInput className="font-mono" value={value.pattern ?? ""} placeholder={t("field.pattern.placeholder")} onChange={(e) => onChange({ ...value, pattern: text(e.target.value) })} onBlur={onBlur} />
        </Field>
      </div>
    </div>
  );
}

export function UnitConfigSheet() {
  const t = useTranslations("StudioPage.sheets.unitConfig");
  const open = useSheetStore((s) => s.unitConfigOpen);
  const setOpen = useSheetStore((s) => s.setUnitConfigOpen);
  const take = useCallback(() => {
    const config = selectCurrentProcedureConfig(useProcedureStore.getState());
    return config ? unitWorkingOf(config.unit) : null;
  }, []);
  const [working, update, , baseline] = useWorkingCopy<UnitWorking>(open, take);
  // A sub-unit row folded or unfolded changes nothing in the file.
  const { syncAndSave, deferredSave, createOpenChangeHandler } = useSheetSave(working, mergeUnit, { baseline, written: unitBlockOf });

  // Auto-identify stays on only while both default values are set.
  const setField = (key: FieldKey, value: FieldSettings | null) =>
    update((w) => {
      const next = { ...w, [key]: value };
      return { ...next, auto_identify: next.auto_identify && canAutoIdentify(next) };
    });

  const fieldSection = (key: FieldKey, ns: string, optional: boolean) => {
    const title = t(`${ns}.title`);
    const value = working?.[key] ?? null;
    return (
      <SheetSection key={key} title={title} subtitle={optional ? undefined : t(`${ns}.subtitle`)} onSectionChange={syncAndSave}>
        <div className="flex flex-col gap-3">
          {optional && (
            <SwitchRow
              label={t("field.enableLabel")}
              description={t("field.enableDescription", { field: title.toLowerCase() })}
              checked={value !== null}
              onCheckedChange={(on) => {
                setField(key, on ? emptySettings() : null);
                deferredSave();
              }}
            />
          )}
          {(value !== null || !optional) && (
            <SettingsFields idPrefix={key} value={value ?? emptySettings()} onChange={(v) => setField(key, v)} onBlur={syncAndSave} t={t} />
          )}
        </div>
      </SheetSection>
    );
  };

  const setRow = (i: number, patch: Partial<SubUnitRow>) => update((w) => ({ ...w, sub_units: w.sub_units.map((r, j) => (j === i ? { ...r, ...patch } : r)) }));

  return (
    <SheetLayout open={open} onOpenChange={createOpenChangeHandler(setOpen)} title={t("title")} description={t("description")} icon={<IdCard />}>
      {working && (
        <>
          <div className="py-4">
            <SwitchRow
              label={t("autoIdentify.label")}
              description={canAutoIdentify(working) ? t("autoIdentify.description") : t("autoIdentify.disabledHint")}
              checked={working.auto_identify}
              disabled={!canAutoIdentify(working)}
              onCheckedChange={(on) => {
                update((w) => ({ ...w, auto_identify: on }));
                deferredSave();
              }}
            />
          </div>
          {fieldSection("serial_number", "serialNumber", false)}
          {fieldSection("part_number", "partNumber", false)}
          {fieldSection("revision_number", "revisionNumber", true)}
          {fieldSection("batch_number", "batchNumber", true)}
          <SheetSection title={t("subUnits.title")} onSectionChange={syncAndSave}>
            <div className="flex flex-col gap-2">
              {working.sub_units.map((row, i) => (
                <div key={i} className="rounded-md border p-2">
                  <div className="flex items-center gap-2">
                    <button type="button" className={smallIconButtonClass} aria-expanded={!row.collapsed} onClick={() => setRow(i, { collapsed: !row.collapsed })}>
                      <ChevronDown className={row.collapsed ? "-rotate-90" : ""} aria-hidden />
                    </button>
                    <TextInput value={row.label} placeholder={t("subUnits.specificItems.label.placeholder")} onChange={(e) => setRow(i, { label: e.target.value })} onBlur={syncAndSave} />
                    <button
                      type="button"
                      className={smallIconButtonClass}
                      onClick={() => {
                        update((w) => ({ ...w, sub_units: w.sub_units.filter((_, j) => j !== i) }));
                        deferredSave();
                      }}
                    >
                      <Trash2 aria-hidden />
                    </button>
                  </div>
                  {!row.collapsed && (
                    <div className="pt-3 pl-10">
                      <SettingsFields idPrefix={`sub-${i}`} value={row.serial_number ?? emptySettings()} onChange={(v) => setRow(i, { serial_number: v })} onBlur={syncAndSave} t={t} />
                    </div>
                  )}
                </div>
              ))}
              <button
                type="button"
                className={`${buttonClass} self-start`}
                onClick={() => {
                  update((w) => ({ ...w, sub_units: [...w.sub_units, { label: "", serial_number: null, collapsed: false }] }));
                  deferredSave();
                }}
              >
                <Plus aria-hidden />
                {t("subUnits.specificItems.addButton")}
              </button>
            </div>
          </SheetSection>
        </>
      )}
    </SheetLayout>
  );
}

