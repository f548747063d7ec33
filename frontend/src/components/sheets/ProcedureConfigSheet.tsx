// The procedure's name, description, version and dashboard link; written
// back when the sheet closes.

import { useCallback, useRef } from "react";
import { toast } from "sonner";
import { DropdownMenu } from "radix-ui";
import { AlertTriangle, FileText, Link2, Plus, Unlink } from "lucide-react";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { Field, TextArea, TextInput, smallIconButtonClass } from "../forms/controls";
import { bumpVersion, type VersionPart } from "../forms/fieldRules";
import { useWorkingCopy } from "../forms/useSheetSave";
import { itemClass, menuContentClass } from "../header/menu";
import { useTranslations } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";

type Working = { name: string; description: string; version: string; id: string };

const VERSION_PARTS: VersionPart[] = ["patch", "minor", "major"];

export function ProcedureConfigSheet() {
  const t = useTranslations("StudioPage.sheets.procedureConfig");
  const open = useSheetStore((s) => s.procedureConfigOpen);
  const focusField = useSheetStore((s) => s.procedureConfigFocusField);
  const setOpen = useSheetStore((s) => s.setProcedureConfigOpen);
  const started = useRef<Working | null>(null);
  const take = useCallback((): Working | null => {
    const config = selectCurrentProcedureConfig(useProcedureStore.getState());
    started.current = config ? { name: config.name, description: config.description ?? "", version: config.version, id: config.id ?? "" } : null;
    return started.current;
  }, []);
  const [working, update] = useWorkingCopy(open, take);

  const onOpenChange = (next: boolean) => {
    if (!next && working && started.current) {
      // Only the fields changed in this sheet go back: whatever else changed
      // while it was open (an outside edit that reloaded the file) stays.
      const first = started.current;
      const changed = (field: keyof Working) => working[field] !== first[field];
      useEditorStore.getState().updateProcedureConfig((config) => {
        const out = { ...config };
        if (changed("name")) out.name = working.name;
        if (changed("version")) out.version = working.version;
        if (changed("description")) out.description = working.description;
        if (changed("id")) {
          if (working.id === "") delete out.id;
          else out.id = working.id;
        }
        return out;
      });
      toast.success(t("toast.saved"));
    }
    setOpen(next);
  };

  const set = (patch: Partial<Working>) => update((w) => ({ ...w, ...patch }));

  return (
    <SheetLayout open={open} onOpenChange={onOpenChange} title={t("title")} description={t("description")} icon={<FileText />}>
      {working && (
        <>
          <SheetSection title={t("properties.title")} defaultExpanded>
            <div className="flex flex-col gap-4">
              <Field label={t("properties.name.label")} description={t("properties.name.description")} required htmlFor="procedure-name">
                <TextInput id="procedure-name" data-testid="procedure-name-field" value={working.name} placeholder={t("properties.name.placeholder")} onChange={(e) => set({ name: e.target.value })} />
              </Field>
              <Field label={t("properties.description.label")} description={t("properties.description.description")} htmlFor="procedure-description">
                <TextArea id="procedure-description" value={working.description} placeholder={t("properties.description.placeholder")} onChange={(e) => set({ description: e.target.value })} />
              </Field>
              <Field label={t("properties.version.label")} description={t("properties.version.description")} htmlFor="procedure-version">
                <div className="flex items-center gap-1">
                  <span className="font-mono text-sm text-muted-foreground">v</span>
                  <TextInput id="procedure-version" data-testid="procedure-version" className="font-mono" value={working.version} placeholder={t("properties.version.placeholder")} onChange={(e) => set({ version: e.target.value })} />
                  <DropdownMenu.Root>
                    <DropdownMenu.Trigger className={smallIconButtonClass} aria-label={t("properties.version.bump")} data-testid="version-bump">
                      <Plus aria-hidden />
                    </DropdownMenu.Trigger>
                    <DropdownMenu.Portal>
                      <DropdownMenu.Content align="end" className={menuContentClass}>
                        {VERSION_PARTS.map((part) => (
                          <DropdownMenu.Item key={part} className={itemClass} onSelect={() => set({ version: bumpVersion(working.version, part) })}>
                            {t(`properties.version.${part}`)}
                          </DropdownMenu.Item>
                        ))}
                      </DropdownMenu.Content>
                    </DropdownMenu.Portal>
                  </DropdownMenu.Root>
                </div>
              </Field>
            </div>
          </SheetSection>
          <SheetSection title={t("dashboardLink.title")} icon={<Link2 />} defaultExpanded={focusField === "dashboardLink"}>
            {working.id !== "" ? (
              <Field label={t("dashboardLink.linkedProcedure")} description={t("dashboardLink.linkedDescription")}>
                <div className="flex items-center justify-between gap-2 rounded-md border p-3">
                  <span className="truncate font-mono text-sm" data-testid="linked-procedure">{working.id}</span>
                  <button type="button" className={smallIconButtonClass} aria-label={t("dashboardLink.unlink")} title={t("dashboardLink.unlink")} data-testid="unlink-procedure" onClick={() => set({ id: "" })}>
                    <Unlink aria-hidden />
                  </button>
                </div>
              </Field>
            ) : (
              <div className="flex flex-col gap-3">
                <div className="flex items-center gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-sm text-amber-700 dark:text-amber-400">
                  <AlertTriangle className="size-4 shrink-0" aria-hidden />
                  {t("dashboardLink.notLinkedWarning")}
                </div>
                <Field label={t("dashboardLink.linkProcedure")} description={t("dashboardLink.notAuthenticatedDescription")}>
                  <p className="text-sm text-muted-foreground">{t("dashboardLink.useConnectButton")}</p>
                </Field>
              </div>
            )}
          </SheetSection>
        </>
      )}
    </SheetLayout>
  );
}
