// Control flow, workers, slots and strategy of a run; written back on close
// when something changed.

import { useCallback, useRef } from "react";
import { toast } from "sonner";
import { Info, Layers, Minus, Plus, Settings2, Trash2, Users, Workflow } from "lucide-react";
import type { ExecutionStrategy, FirstFailureAction, SlotConfig } from "../../bindings";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { ChoiceCards, Field, TextInput, buttonClass, smallIconButtonClass } from "../forms/controls";
import { NumberField } from "../forms/NumberField";
import { SLOT_NAME_LIMIT, WORKERS_MAX, WORKERS_MIN, cleanSlotName, clampWorkers } from "../forms/fieldRules";
import { useWorkingCopy } from "../forms/useSheetSave";
import { PythonEnvironmentSection } from "../python/PythonEnvironmentSection";
import { useTranslations } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureState, useProcedureStore } from "../../stores/procedure/procedureStore";

export type ExecutionWorking = { strategy: ExecutionStrategy; workers: number; slots: SlotConfig[]; on_first_failure: FirstFailureAction };

const slotLetter = (index: number) => String.fromCharCode(65 + (index % 26));

export function takeExecutionWorking(): ExecutionWorking {
  const { execution } = useRuntimeStore.getState();
  const config = selectCurrentProcedureState(useProcedureStore.getState())?.config;
  return {
    strategy: execution.strategy,
    workers: execution.workers,
    slots: execution.slots,
    on_first_failure: config?.execution?.on_first_failure ?? "stop",
  };
}

export function ExecutionConfigSheet() {
  const t = useTranslations("StudioPage.sheets.executionConfig");
  const open = useSheetStore((s) => s.executionConfigOpen);
  const setOpen = useSheetStore((s) => s.setExecutionConfigOpen);
  const started = useRef<string>("");
  const take = useCallback(() => {
    const w = takeExecutionWorking();
    started.current = JSON.stringify(w);
    return w;
  }, []);
  const [working, update] = useWorkingCopy<ExecutionWorking>(open, take);

  const onOpenChange = (next: boolean) => {
    if (!next && working) {
      const entry = selectCurrentProcedureState(useProcedureStore.getState());
      // Written only when the sheet changed something: closing it unchanged
      // leaves the file as it is.
      if (entry?.config && JSON.stringify(working) !== started.current) {
        const { strategy, workers, on_first_failure, slots } = working;
        useEditorStore.getState().updateProcedureConfig((config) => ({ ...config, execution: { strategy, workers, on_first_failure, slots } }));
        const runtime = useRuntimeStore.getState();
        runtime.setStrategy(strategy);
        runtime.setWorkers(workers);
        runtime.setSlots(slots);
        toast.success(t("toast.saved"));
      }
    }
    setOpen(next);
  };

  const set = (patch: Partial<ExecutionWorking>) => update((w) => ({ ...w, ...patch }));

  return (
    <SheetLayout open={open} onOpenChange={onOpenChange} title={t("title")} description={t("description")} icon={<Settings2 />}>
      {working && (
        <>
          <SheetSection title={t("controlFlow.title")} icon={<Workflow />} defaultExpanded>
            <Field label={t("controlFlow.onFirstFailure.label")} description={t("controlFlow.onFirstFailure.description")}>
              <ChoiceCards<FirstFailureAction>
                value={working.on_first_failure}
                onChange={(v) => set({ on_first_failure: v })}
                choices={[
                  { value: "stop", title: t("controlFlow.onFirstFailure.stop.title"), description: t("controlFlow.onFirstFailure.stop.description") },
                  { value: "continue", title: t("controlFlow.onFirstFailure.continue.title"), description: t("controlFlow.onFirstFailure.continue.description") },
                ]}
              />
            </Field>
          </SheetSection>
          <PythonEnvironmentSection />
          <SheetSection title={t("workers.title")} icon={<Users />} defaultExpanded>
            <Field label={t("workers.label")} description={t("workers.description")}>
              <div className="flex items-center gap-2">
                <button type="button" className={buttonClass} aria-label="-" data-testid="workers-minus" disabled={working.workers <= WORKERS_MIN} onClick={() => set({ workers: clampWorkers(working.workers - 1) })}>
                  <Minus aria-hidden />
                </button>
                <NumberField
                  className="w-20 text-center"
                  data-testid="workers"
                  value={working.workers}
                  allowNegative={false}
                  decimals={0}
                  onValueChange={(v) => v !== null && set({ workers: clampWorkers(v) })}
                />
                <button type="button" className={buttonClass} aria-label="+" data-testid="workers-plus" disabled={working.workers >= WORKERS_MAX} onClick={() => set({ workers: clampWorkers(working.workers + 1) })}>
                  <Plus aria-hidden />
                </button>
              </div>
            </Field>
          </SheetSection>
          <SheetSection title={t("slots.title")} icon={<Layers />} defaultExpanded>
            <div className="flex flex-col gap-4">
              <Field label={t("slots.label")} description={t("slots.description")}>
                <div className="flex flex-col gap-2">
                  {working.slots.map((slot, i) => (
                    <div key={slot.key} className="flex items-center gap-2">
                      <span className="w-6 font-mono text-xs text-muted-foreground">{String(i + 1).padStart(2, "0")}</span>
                      <TextInput
                        data-testid={`slot-name-${i}`}
                        value={slot.name}
                        maxLength={SLOT_NAME_LIMIT}
                        placeholder={`SLOT_${slotLetter(i)}`}
                        onChange={(e) => set({ slots: working.slots.map((s, j) => (j === i ? { ...s, name: cleanSlotName(e.target.value) } : s)) })}
                      />
                      <button type="button" className={smallIconButtonClass} aria-label={t("slots.remove")} title={t("slots.remove")} disabled={working.slots.length <= 1} onClick={() => set({ slots: working.slots.filter((_, j) => j !== i) })}>
                        <Trash2 aria-hidden />
                      </button>
                    </div>
                  ))}
                  <div className="flex items-center gap-2 rounded-md border bg-muted/50 p-3 text-sm text-muted-foreground">
                    <Info className="size-4 shrink-0" aria-hidden />
                    {t("slots.comingSoon")}
                  </div>
                  <button type="button" className={`${buttonClass} self-start`} disabled>
                    <Plus aria-hidden />
                    {t("slots.addSlot")}
                  </button>
                </div>
              </Field>
              <Field label={t("strategy.label")} description={t("strategy.description")}>
                <ChoiceCards<ExecutionStrategy>
                  value={working.strategy}
                  onChange={(v) => set({ strategy: v })}
                  choices={[
                    { value: "phase_first", title: t("strategy.phaseFirst.title"), description: t("strategy.phaseFirst.description") },
                    { value: "slot_first", title: t("strategy.slotFirst.title"), description: t("strategy.slotFirst.description") },
                  ]}
                />
              </Field>
            </div>
          </SheetSection>
        </>
      )}
    </SheetLayout>
  );
}
