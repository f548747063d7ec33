// One plug's name, description, key, scope and class; written back on
// close (the edited plug then comes last in the list).

import { useCallback, useEffect, useState } from "react";
import { toast } from "sonner";
import { Code, Plug } from "lucide-react";
import { commands, type PlugDefinition, type Scope } from "../../bindings";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { ChoiceCards, Field, TextArea, TextInput } from "../forms/controls";
import { KeyApplyButton } from "../forms/KeyApplyButton";
import { KeyInput } from "../forms/KeyInput";
import { isValidKey } from "../forms/fieldRules";
import { useWorkingCopy } from "../forms/useSheetSave";
import { sameCopy } from "../forms/workingCopy";
import { PythonModuleSelector } from "../python/PythonModuleSelector";
import { useTranslations } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { getPlugsAll, getPlugsEach, usePlugStore } from "../../stores/plugStore";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureConfig, selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";

// The plug list written when the sheet closes: the edited plug comes last.
// A key left invalid in the field is not written (the file would be
// refused, and every later save with it); the stored key stays.
export function plugsOnClose(plugs: PlugDefinition[], selected: string, working: PlugDefinition): PlugDefinition[] {
  const written = isValidKey(working.key) ? working : { ...working, key: selected };
  return [...plugs.filter((p) => p.key !== selected), written];
}

export function PlugConfigSheet() {
  const t = useTranslations("StudioPage.sheets.plugConfig");
  const open = useSheetStore((s) => s.plugConfigOpen);
  const setOpen = useSheetStore((s) => s.setPlugConfigOpen);
  const slotCount = useRuntimeStore((s) => s.execution.slots.length);
  const procedureDir = useProcedureStore(selectCurrentProcedureDir) ?? "";
  const take = useCallback((): PlugDefinition | null => {
    const config = selectCurrentProcedureConfig(useProcedureStore.getState());
    const key = usePlugStore.getState().selectedPlugKey;
    return [...getPlugsAll(config), ...getPlugsEach(config)].find((p) => p.key === key) ?? null;
  }, []);
  const [working, update, , baseline] = useWorkingCopy<PlugDefinition>(open, take);
  const [keyPlaceholder, setKeyPlaceholder] = useState<string | null>(null);
  const name = working?.name ?? "";
  useEffect(() => {
    let live = true;
    if (name.trim() === "") setKeyPlaceholder(null);
    else
      commands
        .toPythonIdentifierText(name.trim())
        .then((k) => live && setKeyPlaceholder(k))
        .catch(() => live && setKeyPlaceholder(null));
    return () => {
      live = false;
    };
  }, [name]);

  const onOpenChange = (next: boolean) => {
    const selected = usePlugStore.getState().selectedPlugKey;
    // Closed unchanged, the file stays as it is (writing would move the plug last).
    const changed = working !== null && !sameCopy(working, baseline.current);
    if (!next && changed && selected !== null && selectCurrentProcedureConfig(useProcedureStore.getState())) {
      useEditorStore.getState().updateProcedureConfig((config) => ({ ...config, plugs: plugsOnClose(config.plugs ?? [], selected, working) }));
      toast.success(t("toast.saved"));
    }
    setOpen(next);
  };
  const set = (patch: Partial<PlugDefinition>) => update((w) => ({ ...w, ...patch }));
  const showScope = working !== null && (slotCount > 1 || working.scope !== "each");

  return (
    <SheetLayout open={open} onOpenChange={onOpenChange} title={t("title")} description={t("description")} icon={<Plug />}>
      {working && (
        <>
          <SheetSection title={t("properties.title")} defaultExpanded>
            <div className="flex flex-col gap-4">
              <Field label={t("properties.name.label")} description={t("properties.name.description")}>
                <TextInput data-testid="plug-name" value={working.name} placeholder={t("properties.name.placeholder")} onChange={(e) => set({ name: e.target.value })} />
              </Field>
              <Field label={t("properties.description.label")} description={t("properties.description.description")}>
                <TextArea value={working.description ?? ""} placeholder={t("properties.description.placeholder")} onChange={(e) => set({ description: e.target.value })} />
              </Field>
              <Field label={t("properties.key.label")} description={t("properties.key.description")} required>
                <KeyInput
                  data-testid="plug-key"
                  value={working.key}
                  placeholder={keyPlaceholder ?? t("properties.key.placeholder")}
                  onChange={(key) => set({ key })}
                  action={<KeyApplyButton name={working.name} currentKey={working.key} onApply={(key) => set({ key })} />}
                />
              </Field>
              {showScope && (
                <Field label={t("properties.scope.label")} description={t("properties.scope.description")}>
                  <ChoiceCards<Scope>
                    value={working.scope === "all" ? "all" : "each"}
                    onChange={(scope) => set({ scope })}
                    choices={[
                      { value: "each", title: t("properties.scope.each.title"), description: t("properties.scope.each.description") },
                      { value: "all", title: t("properties.scope.all.title"), description: t("properties.scope.all.description") },
                    ]}
                  />
                </Field>
              )}
            </div>
          </SheetSection>
          <SheetSection title={t("python.title")} icon={<Code />} defaultExpanded>
            <PythonModuleSelector
              value={working.python}
              onChange={(python) => set({ python })}
              procedureDir={procedureDir}
              mode="class"
              onOpenEditor={() => {
                const key = usePlugStore.getState().selectedPlugKey;
                if (key) useSheetStore.getState().openPythonEditorForPlug(key);
              }}
            />
          </SheetSection>
        </>
      )}
    </SheetLayout>
  );
}
