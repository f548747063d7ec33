// The procedure's name, description, version and dashboard link; written
// back when the sheet closes.

import { useCallback, useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { DropdownMenu } from "radix-ui";
import { AlertTriangle, FileText, Link2, Loader2, Plus, RefreshCw } from "lucide-react";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { Field, TextArea, TextInput, buttonClass, smallIconButtonClass } from "../forms/controls";
import { bumpVersion, type VersionPart } from "../forms/fieldRules";
import { useWorkingCopy } from "../forms/useSheetSave";
import { itemClass, menuContentClass } from "../header/menu";
import { useTranslations } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import { errorToast } from "../../lib/errorToast";
import { listDashboardProcedures, type DashboardProcedure } from "../../lib/dashboard/procedures";
import { messageOf } from "../../lib/dashboard/errors";
import { useTRPCOptional } from "../dashboard/TRPCContext";
import { useUserOptional } from "../dashboard/UserProvider";
import { LinkedProcedureItem } from "../reports/LinkedProcedureItem";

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
      // Closed unchanged, the file stays as it is.
      if (!(["name", "description", "version", "id"] as const).some(changed)) return setOpen(next);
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
  const dashboard = useDashboardProcedures(open);
  const link = (id: string) => {
    if (id === "") {
      console.error("[ProcedureConfigSheet] Invalid procedure ID:", id);
      errorToast(t("dashboardLink.invalidProcedureId"));
      return;
    }
    set({ id });
    toast.success(t("dashboardLink.linked"));
  };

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
                <LinkedProcedureItem procedureId={working.id} onUnlink={() => set({ id: "" })} />
              </Field>
            ) : (
              <div className="flex flex-col gap-3">
                <div className="flex items-center gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3 text-sm text-amber-700 dark:text-amber-400">
                  <AlertTriangle className="size-4 shrink-0" aria-hidden />
                  {t("dashboardLink.notLinkedWarning")}
                </div>
                {dashboard.signedIn ? (
                  <Field label={t("dashboardLink.linkProcedure")} description={t("dashboardLink.authenticatedDescription")}>
                    <DashboardProcedureList {...dashboard} onLink={link} />
                  </Field>
                ) : (
                  <Field label={t("dashboardLink.linkProcedure")} description={t("dashboardLink.notAuthenticatedDescription")}>
                    <p className="text-sm text-muted-foreground">{t("dashboardLink.useConnectButton")}</p>
                  </Field>
                )}
              </div>
            )}
          </SheetSection>
        </>
      )}
    </SheetLayout>
  );
}

type DashboardProcedures = { signedIn: boolean; loading: boolean; procedures: DashboardProcedure[]; refresh(): void };

// The dashboard's procedures (up to 100), asked for each time the sheet
// opens while signed in.
function useDashboardProcedures(open: boolean): DashboardProcedures {
  const t = useTranslations("StudioPage.sheets.procedureConfig");
  const client = useTRPCOptional()?.client ?? null;
  const signedIn = useUserOptional()?.isAuthenticated === true && client !== null;
  const [loading, setLoading] = useState(false);
  const [procedures, setProcedures] = useState<DashboardProcedure[]>([]);
  const [asked, setAsked] = useState(0);
  useEffect(() => {
    if (!open || !signedIn || client === null) return;
    let current = true;
    setLoading(true);
    listDashboardProcedures(client)
      .then((list) => current && setProcedures(list))
      .catch((error) => {
        if (!current) return;
        console.error("[ProcedureConfigSheet] Load error:", messageOf(error));
        errorToast(t("toast.loadError"));
      })
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [open, signedIn, client, asked, t]);
  return { signedIn, loading, procedures, refresh: () => setAsked((n) => n + 1) };
}

export function DashboardProcedureList({ loading, procedures, refresh, onLink }: DashboardProcedures & { onLink(id: string): void }) {
  const t = useTranslations("StudioPage.sheets.procedureConfig");
  if (loading) return <Loader2 className="size-4 animate-spin text-muted-foreground" aria-hidden data-testid="dashboard-procedures-loading" />;
  if (procedures.length === 0) {
    return (
      <div className="flex flex-col items-start gap-2 rounded-md border border-dashed p-3 text-sm">
        <p className="font-medium">{t("dashboardLink.noProcedures.title")}</p>
        <p className="text-muted-foreground">{t("dashboardLink.noProcedures.description")}</p>
        <button type="button" className={buttonClass} onClick={refresh}>
          <RefreshCw aria-hidden />
          {t("dashboardLink.refresh")}
        </button>
      </div>
    );
  }
  return (
    <ul className="flex flex-col gap-1" data-testid="dashboard-procedures">
      {procedures.map((p) => (
        <li key={p.id} className="flex items-center justify-between gap-2 rounded-md border px-3 py-2 text-sm">
          <span className="truncate">{p.name}</span>
          <button type="button" className={smallIconButtonClass} aria-label={t("dashboardLink.linkTo", { name: p.name })} onClick={() => onLink(p.id)}>
            <Link2 aria-hidden />
          </button>
        </li>
      ))}
    </ul>
  );
}
