// The procedure's title block: name, description, version and dashboard
// link, with the pen button of the procedure sheet in edit mode.

import type { ReactNode } from "react";
import { Info, Pencil } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { useReportsStore } from "../../stores/reportsStore";
import { IconTip, iconButtonClass } from "../header/menu";
import { openDashboardProcedure, useReportsAccount } from "../reports/links";

// The linked dashboard procedure: its name, once the dashboard has named it,
// as a button that opens its dashboard page; until then its id. (The reports
// sheet of the page looks it up.)
function LinkedName({ id }: { id: string }) {
  const known = useReportsStore((s) => s.linkedProcedures[id] ?? null);
  const { organizationSlug } = useReportsAccount();
  if (!known) return <span className="font-mono text-xs">{id}</span>;
  return (
    <button
      type="button"
      className="truncate text-sm underline underline-offset-2 disabled:no-underline"
      data-testid="linked-procedure-name"
      disabled={!organizationSlug}
      onClick={() => organizationSlug && void openDashboardProcedure(organizationSlug, id)}
    >
      {known.name}
    </button>
  );
}

export function ProcedureHeader({ mark }: { mark?: ReactNode }) {
  const t = useTranslations("StudioPage.procedureHeader");
  const config = useProcedureStore(selectCurrentProcedureConfig);
  const editing = useRuntimeStore((s) => s.execution.mode === "edit");
  const open = (focus?: string) => useSheetStore.getState().setProcedureConfigOpen(true, focus);
  if (!config) return null;
  return (
    <div className="flex flex-col gap-3" data-testid="procedure-header">
      <div className="flex items-start gap-2">
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h1 className="truncate text-2xl font-semibold" data-testid="procedure-name" title={config.name}>
            {config.name || t("procedureFallback")}
          </h1>
          {config.description && <p className="line-clamp-3 text-sm break-words text-muted-foreground">{config.description}</p>}
        </div>
        {mark}
        {editing && (
          <button type="button" className={iconButtonClass} aria-label={t("procedureFallback")} data-testid="procedure-configure" onClick={() => open()}>
            <Pencil aria-hidden />
          </button>
        )}
      </div>
      <dl className="grid grid-cols-[8rem_1fr] gap-y-1 text-sm">
        <dt className="text-muted-foreground">{t("version")}</dt>
        <dd className="font-mono" data-testid="procedure-version-shown">{config.version ? `v${config.version}` : "—"}</dd>
        <dt className="text-muted-foreground">{t("dashboard")}</dt>
        <dd className="flex items-center gap-2">
          {config.id ? (
            <LinkedName id={config.id} />
          ) : editing ? (
            <>
              <button type="button" className="text-sm underline underline-offset-2" onClick={() => open("dashboardLink")}>
                {t("link")}
              </button>
              <IconTip label={t("notLinkedWarning")}>
                <button type="button" className="text-amber-500" aria-label={t("notLinkedWarning")} onClick={() => open("dashboardLink")}>
                  <Info className="size-4" aria-hidden />
                </button>
              </IconTip>
            </>
          ) : (
            "—"
          )}
        </dd>
      </dl>
    </div>
  );
}
