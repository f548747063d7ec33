// The "Identify Unit" row at the top of the phase list: the operator enters
// each slot's identifiers before the phases start, or sees the units found
// automatically.

import { useEffect, useMemo, useRef, useState } from "react";
import { CheckCircle2, ChevronDown, Circle, Loader2, Pencil, User } from "lucide-react";
import type { UnitConfig } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { errorText } from "../../lib/settingsStore";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useRuntimeStore, type UnitInput } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { listenToUnitEvents, submitUnit } from "../../stores/flows/unitInput";
import { buildUnitFields, checkSubmit, checkWhileTyping, duplicateSerials, firstOpenSlot, nextSlot, placeServerError, type Translate, type UnitField } from "./unitFields";
import { overallStatus, slotStatus, unitInfoRows } from "./unitRow";
import { SlotTabs } from "../run/SlotTabs";
import { scrollRowIntoView } from "./ExecutionBar";

type SlotForm = { values: Record<string, string>; errors: Record<string, string>; submitting: boolean };
const emptyForm = (): SlotForm => ({ values: {}, errors: {}, submitting: false });

// The outcome badge's labels of the states a unit goes through; any other
// reads as an error.
const BADGE_KINDS = ["pass", "running", "pending"];

function StatusBadge({ status }: { status: string }) {
  const tb = useTranslations("StudioPage.components.outcomeBadge");
  const colour = status === "pass" ? "bg-lime-500/15 text-lime-700 dark:text-lime-400" : status === "running" ? "bg-blue-500/15 text-blue-600" : "bg-muted text-muted-foreground";
  return (
    <span data-testid="unit-status-badge" data-status={status} className={`rounded-full px-2 py-0.5 text-xs font-medium ${colour}`}>
      {tb(BADGE_KINDS.includes(status) ? status : "error")}
    </span>
  );
}

function SlotIcon({ status }: { status: string }) {
  if (status === "pass") return <CheckCircle2 className="size-3.5 text-lime-500" aria-hidden />;
  if (status === "running") return <Loader2 className="size-3.5 animate-spin text-blue-500" aria-hidden />;
  return <Circle className="size-3.5 opacity-70" aria-hidden />;
}

export function UnitInputRow() {
  const t = useTranslations("UnitInputRow") as Translate;
  const mode = useRuntimeStore((s) => s.execution.mode);
  const running = useRuntimeStore((s) => s.execution.isRunning || s.execution.isCleaningUp);
  const unitInputs = useRuntimeStore((s) => s.execution.unitInputs);
  const slotKeys = useRuntimeStore((s) => s.execution.slots.map((x) => x.key).join("\n")).split("\n");
  const procedureUnit = useProcedureStore((s) => selectCurrentProcedureConfig(s)?.unit ?? null);

  const [eventUnit, setEventUnit] = useState<UnitConfig | null>(null);
  const [forms, setForms] = useState<Record<string, SlotForm>>({});
  const [submitted, setSubmitted] = useState<Set<string>>(new Set());
  // The slot tab the operator or the last submit chose, for the
  // identification it was chosen in: a new identification (another
  // execution id) opens on its first open slot again.
  const [tab, setTab] = useState<{ executionId: string | null; slot: string } | null>(null);
  const [open, setOpen] = useState(false);
  const [executionId, setExecutionId] = useState<string | null>(null);
  const [init, setInit] = useState<{ status: string | null; error: string | null }>({ status: null, error: null });
  const guard = useRef(0);
  const idRef = useRef<string | null>(null);
  idRef.current = executionId;
  const rowRef = useRef<HTMLDivElement>(null);

  // Edit mode follows the procedure's section; run mode the events' one.
  const fields: UnitField[] = useMemo(() => buildUnitFields(mode === "edit" ? procedureUnit : eventUnit, t), [mode, procedureUnit, eventUnit, t]);

  // The unit events, while the studio page is shown (the flow writes the
  // run store; the row follows with its forms).
  useEffect(() => {
    const holdGuard = () => (guard.current = Date.now() + 100);
    const clearSlot = (slot: string) => setForms((f) => ({ ...f, [slot]: { ...(f[slot] ?? emptyForm()), errors: {} } }));
    return listenToUnitEvents({
      onRequest: (payload) => {
        holdGuard();
        setEventUnit(payload.unit_config ?? null);
        if (payload.execution_id !== idRef.current) setSubmitted(new Set());
        clearSlot(payload.slot_id);
        setInit({ status: null, error: null });
        setExecutionId(payload.execution_id);
        setOpen(true);
      },
      onAuto: (payload) => {
        holdGuard();
        setEventUnit(payload.unit_config ?? null);
        clearSlot(payload.slot_id);
        setInit((i) => ({ ...i, status: null }));
        setExecutionId(payload.execution_id);
      },
      onInitializationStatus: (payload) => {
        if (payload?.execution_id === idRef.current) setInit({ status: payload.status ?? null, error: payload.error ?? null });
      },
    });
  }, []);

  // Outside the guard, in run mode: an identification whose slots all went
  // back to pending (a stop or kill while prompting) closes.
  const allPending = slotKeys.every((k) => !unitInputs[k] || unitInputs[k]!.status === "pending");
  useEffect(() => {
    if (mode !== "run" || executionId === null || !allPending) return;
    const wait = Math.max(0, guard.current - Date.now());
    const timer = setTimeout(() => {
      setExecutionId(null);
      setOpen(false);
      setInit({ status: null, error: null });
    }, wait);
    return () => clearTimeout(timer);
  }, [mode, executionId, allPending]);

  // A run that was running has ended: the row forgets this identification.
  const wasRunning = useRef(running);
  useEffect(() => {
    if (wasRunning.current && !running) {
      setExecutionId(null);
      setInit({ status: null, error: null });
      setForms({});
      setSubmitted(new Set());
      setTab(null);
    }
    wasRunning.current = running;
  }, [running]);

  const prompting = slotKeys.some((k) => unitInputs[k]?.status === "prompting");
  const allComplete = slotKeys.every((k) => unitInputs[k]?.status === "complete");
  useEffect(() => {
    if (mode === "run" && prompting) {
      setOpen(true);
      setTimeout(() => scrollRowIntoView("phase-unit-input", 80), 0);
    }
  }, [mode, prompting]);

  const interactive = mode === "edit" || allComplete || prompting;
  const hasUnits = Object.keys(unitInputs).length > 0;
  const statuses = slotKeys.map((k) => slotStatus(unitInputs[k]));
  const overall = overallStatus(slotKeys, unitInputs);
  const chosen = tab && tab.executionId === executionId && slotKeys.includes(tab.slot) ? tab.slot : null;
  const shownSlot = mode === "run" && slotKeys.length > 1 ? (chosen ?? firstOpenSlot(slotKeys, submitted)) : slotKeys[0]!;

  const setField = (slot: string, f: UnitField, value: string) => {
    const error = checkWhileTyping(f, value, t);
    setForms((all) => {
      const form = all[slot] ?? emptyForm();
      const errors = { ...form.errors };
      delete errors[f.key];
      if (error) errors[f.key] = error;
      return { ...all, [slot]: { ...form, values: { ...form.values, [f.key]: value }, errors } };
    });
  };

  const submit = async (slot: string) => {
    const id = executionId;
    if (!id) return;
    const form = forms[slot] ?? emptyForm();
    const checked = checkSubmit(fields, form.values, t);
    const { data } = checked;
    const taken = [...submitted].filter((s) => s !== slot).map((s) => ({ slot: s, serial_number: unitInputs[s]?.serial_number ?? null, sub_units: unitInputs[s]?.sub_units ?? null }));
    const errors = { ...duplicateSerials(fields, data, taken, t), ...checked.errors };
    if (Object.keys(errors).length > 0) {
      setForms((all) => ({ ...all, [slot]: { ...form, errors } }));
      return;
    }
    setForms((all) => ({ ...all, [slot]: { ...form, errors: {}, submitting: true } }));
    try {
      await submitUnit(id, slot, data);
      const done = new Set(submitted).add(slot);
      setSubmitted(done);
      const next = nextSlot(slotKeys, done, slot);
      if (next) setTab({ executionId: id, slot: next });
      else setExecutionId(null);
    } catch (error) {
      console.error("Failed to submit unit input:", error);
      const placed = placeServerError(errorText(error), fields);
      setForms((all) => ({ ...all, [slot]: { ...(all[slot] ?? form), errors: placed } }));
    } finally {
      setForms((all) => ({ ...all, [slot]: { ...(all[slot] ?? form), submitting: false } }));
    }
  };

  const beam = mode === "run" && prompting && open;
  return (
    <div
      id="phase-unit-input"
      ref={rowRef}
      data-testid="phase-unit-input"
      data-open={open}
      className={`relative scroll-mt-20 rounded-lg border bg-card ${beam ? "unit-beam" : ""}`}
    >
      <div className="flex items-center gap-2 px-3 py-2">
        <button
          type="button"
          disabled={!interactive}
          onClick={() => setOpen((o) => !o)}
          className="flex flex-1 items-center gap-2 text-left text-sm font-medium disabled:cursor-default"
          data-testid="unit-row-header"
        >
          <User className="size-4 text-muted-foreground" aria-hidden />
          <span>{t("title")}</span>
          {mode === "run" && hasUnits && (slotKeys.length > 1 ? [...new Set(statuses)].map((s) => <StatusBadge key={s} status={s} />) : <StatusBadge status={overall} />)}
        </button>
        {mode === "edit" && (
          <button
            type="button"
            aria-label={t("title")}
            data-testid="unit-row-edit"
            className="inline-flex size-7 items-center justify-center rounded-md hover:bg-accent"
            onClick={() => useSheetStore.getState().setUnitConfigOpen(true)}
          >
            <Pencil className="size-3.5" aria-hidden />
          </button>
        )}
        <button
          type="button"
          disabled={!interactive}
          aria-expanded={open}
          onClick={() => setOpen((o) => !o)}
          className="inline-flex size-7 items-center justify-center rounded-md hover:bg-accent disabled:opacity-50"
          data-testid="unit-row-chevron"
        >
          <ChevronDown className={`size-4 transition-transform ${open ? "rotate-180" : ""}`} aria-hidden />
        </button>
      </div>
      {open && (
        <div className="border-t px-3 py-3">
          {mode === "run" && slotKeys.length > 1 && (
            <SlotTabs
              look="unit"
              slots={slotKeys}
              shown={shownSlot}
              serials={unitInputs}
              testId="unit-slot-tabs"
              tabTestId={(slot) => `unit-tab-${slot}`}
              onChoose={(slot) => setTab({ executionId, slot })}
              before={(slot) => <SlotIcon status={slotStatus(unitInputs[slot])} />}
            />
          )}
          <SlotContent
            slot={shownSlot}
            mode={mode}
            fields={fields}
            unit={unitInputs[shownSlot]}
            form={forms[shownSlot] ?? emptyForm()}
            initError={init.status === "failed" ? init.error : null}
            procedureUnit={procedureUnit}
            t={t}
            onChange={(f, v) => setField(shownSlot, f, v)}
            onSubmit={() => void submit(shownSlot)}
          />
        </div>
      )}
    </div>
  );
}

function SlotContent({
  slot,
  mode,
  fields,
  unit,
  form,
  initError,
  procedureUnit,
  t,
  onChange,
  onSubmit,
}: {
  slot: string;
  mode: string;
  fields: UnitField[];
  unit: UnitInput | undefined;
  form: SlotForm;
  initError: string | null;
  procedureUnit: UnitConfig | null;
  t: Translate;
  onChange(f: UnitField, value: string): void;
  onSubmit(): void;
}) {
  if (mode === "edit") {
    return (
      <Section title={t("section.operatorUI")}>
        {fields.map((f) => (
          <FieldInput key={f.key} slot={slot} field={f} value={f.default_value ?? ""} disabled onChange={() => {}} />
        ))}
      </Section>
    );
  }
  if (unit?.status === "prompting") {
    const hasErrors = Object.keys(form.errors).length > 0;
    const blocked = form.submitting || initError !== null || hasErrors;
    return (
      <form
        data-testid={`unit-form-${slot}`}
        onSubmit={(e) => {
          e.preventDefault();
          if (!blocked) onSubmit();
        }}
      >
        <Section title={t("section.operatorUI")}>
          {fields.map((f) => (
            <FieldInput key={f.key} slot={slot} field={f} value={form.values[f.key] ?? f.default_value ?? ""} error={form.errors[f.key]} onChange={(v) => onChange(f, v)} />
          ))}
          {form.errors.general && (
            <p className="text-xs text-destructive" data-testid="unit-error-general">
              {form.errors.general}
            </p>
          )}
        </Section>
        {initError && (
          <p className="mt-2 text-sm text-red-500" data-testid="unit-init-error">
            {initError}
          </p>
        )}
        <button
          type="submit"
          disabled={blocked}
          data-testid="unit-continue"
          className="mt-3 inline-flex h-8 items-center gap-1.5 rounded-md bg-primary px-3 text-sm font-medium text-primary-foreground disabled:opacity-50"
        >
          {form.submitting ? (
            <>
              <Loader2 className="size-4 animate-spin" aria-hidden />
              {t("button.submitting")}
            </>
          ) : (
            t("button.continue")
          )}
        </button>
      </form>
    );
  }
  if (unit?.status === "complete" && unit.serial_number) {
    const rows = unitInfoRows(unit, procedureUnit, t);
    return (
      <Section title={t("section.unitInformation")} testId={`unit-info-${slot}`}>
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
          {rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted-foreground">{label}</dt>
              <dd className="font-mono">{value}</dd>
            </div>
          ))}
        </dl>
      </Section>
    );
  }
  return null;
}

function Section({ title, children, testId }: { title: string; children: React.ReactNode; testId?: string }) {
  return (
    <section className="flex flex-col gap-2" data-testid={testId}>
      <h4 className="text-xs font-medium uppercase text-muted-foreground">{title}</h4>
      {children}
    </section>
  );
}

function FieldInput({
  slot,
  field,
  value,
  error,
  disabled = false,
  onChange,
}: {
  slot: string;
  field: UnitField;
  value: string;
  error?: string;
  disabled?: boolean;
  onChange(value: string): void;
}) {
  const id = `unit-${slot}-${field.key}`;
  return (
    <div className={`flex flex-col gap-1 ${disabled ? "opacity-50" : ""}`}>
      <label htmlFor={id} className="text-sm font-medium">
        {field.label}
        {field.required && <span className="text-destructive"> *</span>}
      </label>
      <input
        id={id}
        data-testid={`unit-field-${field.key}`}
        value={value}
        disabled={disabled}
        placeholder={field.placeholder}
        aria-invalid={error !== undefined}
        onChange={(e) => onChange(e.target.value)}
        className="h-8 rounded-md border bg-background px-2 text-sm aria-[invalid=true]:border-destructive"
      />
      {error && (
        <p className="text-xs text-destructive" data-testid={`unit-error-${field.key}`}>
          {error}
        </p>
      )}
    </div>
  );
}
