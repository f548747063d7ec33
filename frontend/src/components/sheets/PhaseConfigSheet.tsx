// Everything about one phase; every change is saved at once.

import { useCallback, useEffect, useRef, useState } from "react";
import { Code, Gauge, Minus, Plus, Settings, Workflow } from "lucide-react";
import { commands, type PhaseDefinition, type ProcedureDefinition, type Scope } from "../../bindings";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { ChoiceCards, Field, SwitchRow, TextArea, TextInput, buttonClass, smallIconButtonClass } from "../forms/controls";
import { DurationField } from "../forms/DurationField";
import { KeyApplyButton } from "../forms/KeyApplyButton";
import { KeyInput } from "../forms/KeyInput";
import { NumberField } from "../forms/NumberField";
import { clamp } from "../forms/fieldRules";
import { useSheetSave, useWorkingCopy } from "../forms/useSheetSave";
import { DependencyPicker } from "./DependencyPicker";
import { MeasurementConfigEditor } from "../measurements/MeasurementConfigEditor";
import { OperatorUiSection } from "../operatorUi/OperatorUiSection";
import { PythonModuleSelector } from "../python/PythonModuleSelector";
import { useTranslations } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureDir, usePhases, useProcedureStore } from "../../stores/procedure/procedureStore";
import type { UiPhase } from "../../stores/procedure/phases";
import { getSelectedPhase } from "../../stores/flows/procedure";

export const RETRY_LIMIT_MAX = 10;
export const DEFAULT_RETRY_LIMIT = 3;
export const ADD_NEW_MEASUREMENT = "__add_new__";

// Optional fields of a phase that the sheet may clear: absent in the
// working copy means absent in the file.
const CLEARABLE = ["python", "retry", "timeout", "scope", "description", "ui", "measurements", "depends_on"] as const;

const phaseMatches = (p: PhaseDefinition, target: string) => (p.key || p.name) === target;

// The configuration part that replaces the target phase's stage list.
export function mergePhase(working: UiPhase, config: ProcedureDefinition, target: string): Partial<ProcedureDefinition> | null {
  const list = config[working.stage];
  if (!list?.some((p) => phaseMatches(p, target))) return null;
  return {
    [working.stage]: list.map((p) => {
      if (!phaseMatches(p, target)) return p;
      const merged: Record<string, unknown> = { ...p, ...working };
      for (const field of CLEARABLE) if ((working as Record<string, unknown>)[field] === undefined || (working as Record<string, unknown>)[field] === null) delete merged[field];
      if (working.key === "") delete merged.key;
      return merged as PhaseDefinition;
    }),
  };
}

export function PhaseConfigSheet() {
  const t = useTranslations("StudioPage.sheets.phaseConfig");
  const open = useSheetStore((s) => s.phaseConfigOpen);
  const focusMeasurement = useSheetStore((s) => s.phaseConfigFocusMeasurement);
  const focusComponent = useSheetStore((s) => s.phaseConfigFocusComponent);
  const setOpen = useSheetStore((s) => s.setPhaseConfigOpen);
  const slotCount = useRuntimeStore((s) => s.execution.slots.length);
  const procedureDir = useProcedureStore(selectCurrentProcedureDir) ?? "";
  const phases = usePhases();
  const target = useRef("");

  const take = useCallback(() => {
    const phase = getSelectedPhase();
    target.current = phase ? phase.key || phase.name : "";
    return phase;
  }, []);
  const [working, update, replace, baseline] = useWorkingCopy<UiPhase>(open, take);

  // A component added from outside while the sheet is open: take the phase
  // again so that it shows.
  const lastFocus = useRef<string | null>(null);
  useEffect(() => {
    if (open && focusComponent && lastFocus.current !== null && focusComponent !== lastFocus.current) replace(take());
    lastFocus.current = open ? focusComponent : null;
  }, [open, focusComponent, replace, take]);

  const merge = useCallback((w: UiPhase, config: ProcedureDefinition) => mergePhase(w, config, target.current), []);
  // After a key change the selection and the sheet follow the new key.
  const follow = useCallback((w: UiPhase) => {
    const next = w.key || w.name;
    if (next === target.current) return;
    target.current = next;
    if (w.key) useRuntimeStore.getState().select("phase", w.key);
  }, []);
  const { syncAndSave, deferredSave, createOpenChangeHandler } = useSheetSave(working, merge, { baseline }, follow);

  const [keyPlaceholder, setKeyPlaceholder] = useState<string | null>(null);
  const name = working?.name ?? "";
  useEffect(() => {
    let live = true;
    const trimmed = name.trim();
    if (trimmed === "") setKeyPlaceholder(null);
    else
      commands
        .toPythonIdentifierText(trimmed)
        .then((k) => live && setKeyPlaceholder(k))
        .catch(() => live && setKeyPlaceholder(null));
    return () => {
      live = false;
    };
  }, [name]);

  const set = (patch: Partial<UiPhase>) => update((w) => ({ ...w, ...patch }));
  const setNow = (patch: Partial<UiPhase>) => {
    set(patch);
    deferredSave();
  };

  const stored = working ? (phases.find((p) => (p.key || p.name) === target.current) ?? working) : null;
  const showScope = working !== null && working.stage !== "main" && (slotCount > 1 || (working.scope ?? "each") !== "each");
  const retryLimit = working?.retry?.limit ?? 0;
  const setRetryLimit = (limit: number) => {
    const l = clamp(Math.round(limit), 0, RETRY_LIMIT_MAX);
    if (l === 0) setNow({ retry: undefined });
    else setNow({ retry: { limit: l, delay: working?.retry?.delay } });
  };

  return (
    <SheetLayout open={open} onOpenChange={createOpenChangeHandler((o) => setOpen(o))} title={t("title")} description={t("description")} icon={<Settings />}>
      {working && stored && (
        <div data-testid="phase-sheet">
          <SheetSection title={t("properties.title")} defaultExpanded onSectionChange={syncAndSave}>
            <div className="flex flex-col gap-4">
              <Field label={t("properties.name.label")} description={t("properties.name.description")} required htmlFor="phase-name">
                <TextInput id="phase-name" data-testid="phase-name" value={working.name} placeholder={t("properties.name.placeholder")} onChange={(e) => set({ name: e.target.value })} onBlur={syncAndSave} />
              </Field>
              <Field label={t("properties.description.label")} description={t("properties.description.description")}>
                <TextArea value={working.description ?? ""} placeholder={t("properties.description.placeholder")} onChange={(e) => set({ description: e.target.value === "" ? undefined : e.target.value })} onBlur={syncAndSave} />
              </Field>
              <Field label={t("properties.key.label")} description={t("properties.key.description")}>
                <KeyInput
                  data-testid="phase-key"
                  value={working.key}
                  placeholder={keyPlaceholder ?? t("properties.key.placeholder")}
                  onChange={(key) => set({ key })}
                  onBlur={syncAndSave}
                  action={<KeyApplyButton name={working.name} currentKey={working.key} onApply={(key) => setNow({ key })} />}
                />
              </Field>
            </div>
          </SheetSection>
          <SheetSection title={t("python.title")} icon={<Code />} onSectionChange={syncAndSave}>
            <PythonModuleSelector
              value={working.python ?? ""}
              onChange={(ref) => set({ python: ref === "" ? undefined : ref })}
              procedureDir={procedureDir}
              mode="function"
              onOpenEditor={() => useSheetStore.getState().openPythonEditorForPhase(working.key)}
            />
          </SheetSection>
          <SheetSection title={t("controlFlow.title")} icon={<Workflow />} onSectionChange={syncAndSave}>
            <div className="flex flex-col gap-4">
              {showScope && (
                <Field label={t("controlFlow.scope.label")} description={t("controlFlow.scope.description")}>
                  <ChoiceCards<Scope>
                    value={working.scope ?? "each"}
                    onChange={(scope) => setNow({ scope })}
                    choices={[
                      { value: "each", title: t("controlFlow.scope.each.title"), description: t("controlFlow.scope.each.description") },
                      { value: "all", title: t("controlFlow.scope.all.title"), description: t("controlFlow.scope.all.description") },
                    ]}
                  />
                </Field>
              )}
              <Field label={t("controlFlow.dependencies.label")} description={t("controlFlow.dependencies.description")}>
                <DependencyPicker phases={phases} stored={stored} value={working.depends_on ?? []} onChange={(depends_on) => setNow({ depends_on })} />
              </Field>
              <Field label={t("controlFlow.timeout.label")} description={t("controlFlow.timeout.description")}>
                <DurationField data-testid="phase-timeout" value={working.timeout ?? null} min={1} placeholder={t("controlFlow.timeout.placeholder")} onChange={(timeout) => set({ timeout: timeout ?? undefined })} onBlur={syncAndSave} />
              </Field>
              <Field label={t("controlFlow.retry.limitLabel")} description={t("controlFlow.retry.limitDescription")}>
                <div className="flex items-center gap-2">
                  <button type="button" className={buttonClass} aria-label="-" disabled={retryLimit <= 0} onClick={() => setRetryLimit(retryLimit - 1)}>
                    <Minus aria-hidden />
                  </button>
                  <NumberField className="w-20 text-center" data-testid="retry-limit" value={retryLimit === 0 ? null : retryLimit} placeholder="0" allowNegative={false} decimals={0} onValueChange={(v) => setRetryLimit(v ?? 0)} />
                  <button type="button" className={buttonClass} aria-label="+" disabled={retryLimit >= RETRY_LIMIT_MAX} onClick={() => setRetryLimit(retryLimit + 1)}>
                    <Plus aria-hidden />
                  </button>
                </div>
              </Field>
              <Field label={t("controlFlow.retry.delayLabel")} description={t("controlFlow.retry.delayDescription")}>
                <DurationField
                  data-testid="retry-delay"
                  value={working.retry?.delay}
                  min={0}
                  placeholder={t("controlFlow.retry.placeholder")}
                  onChange={(delay) => set({ retry: { limit: working.retry?.limit ?? DEFAULT_RETRY_LIMIT, delay } })}
                  onBlur={syncAndSave}
                />
              </Field>
              <SwitchRow label={t("controlFlow.enabled.label")} description={t("controlFlow.enabled.description")} checked={working.enabled} onCheckedChange={(enabled) => setNow({ enabled })} />
            </div>
          </SheetSection>
          <OperatorUiSection phase={working} onPatch={(patch) => set(patch)} focusComponent={focusComponent} onSave={syncAndSave} onDeferredSave={deferredSave} onSectionChange={syncAndSave} />
          <MeasurementsSection working={working} set={set} focus={focusMeasurement} onSave={deferredSave} onSectionChange={syncAndSave} />
        </div>
      )}
    </SheetLayout>
  );
}

function MeasurementsSection({ working, set, focus, onSave, onSectionChange }: { working: UiPhase; set(p: Partial<UiPhase>): void; focus: string | null; onSave(): void; onSectionChange(): void }) {
  const t = useTranslations("StudioPage.sheets.phaseConfig");
  const [addRequest, setAddRequest] = useState(focus === ADD_NEW_MEASUREMENT ? 1 : 0);
  return (
    <SheetSection
      title={t("measurements.title")}
      icon={<Gauge />}
      defaultExpanded={focus !== null}
      onSectionChange={onSectionChange}
      action={(expand) => (
        <button
          type="button"
          className={smallIconButtonClass}
          aria-label="+"
          data-testid="measurement-add-action"
          onClick={() => {
            expand();
            setAddRequest((n) => n + 1);
          }}
        >
          <Plus aria-hidden />
        </button>
      )}
    >
      <MeasurementConfigEditor
        measurements={working.measurements ?? []}
        onChange={(measurements) => set({ measurements })}
        focusKey={focus === ADD_NEW_MEASUREMENT ? null : focus}
        addRequest={addRequest}
        onSave={onSave}
      />
    </SheetSection>
  );
}


