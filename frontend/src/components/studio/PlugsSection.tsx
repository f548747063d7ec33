import { useEffect } from "react";
import { ChevronDown, ChevronRight, List, Pencil, Plug } from "lucide-react";
import type { PlugDefinition } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { usePhases, useProcedureStore, selectCurrentProcedureConfig } from "../../stores/procedure/procedureStore";
import { getPlugsAll, getPlugsEach, usePlugStore } from "../../stores/plugStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { iconButtonClass } from "../header/menu";
import { BadgeMenu, selectAndToggle, type BadgeChoice } from "./BadgeMenu";
import { PlugLights, PlugLog, plugHasLogs } from "../run/PlugRun";

function PlugRow({ plug, usedBy }: { plug: PlugDefinition; usedBy: BadgeChoice[] }) {
  const t = useTranslations("StudioPage.plugsSection");
  const expanded = useRuntimeStore((s) => s.execution.expandedPlugKey === plug.key);
  const mode = useRuntimeStore((s) => s.execution.mode);
  const hasLogs = useRuntimeStore((s) => plugHasLogs(s.execution.plugLogs, plug.key));
  const selectedElsewhere = useRuntimeStore((s) => s.execution.selection !== null && !(s.execution.selection.type === "plug" && s.execution.selection.id === plug.key));
  // An open row closes when another item gets selected.
  useEffect(() => {
    if (expanded && selectedElsewhere) useRuntimeStore.getState().togglePlugExpansion(plug.key);
  }, [expanded, selectedElsewhere, plug.key]);
  function toggle() {
    const runtime = useRuntimeStore.getState();
    const sel = runtime.execution.selection;
    if (!(sel?.type === "plug" && sel.id === plug.key)) runtime.select("plug", plug.key);
    runtime.togglePlugExpansion(plug.key);
  }
  return (
    <div className="rounded-lg border bg-card" data-testid="plug-row" data-plug-key={plug.key}>
      <div className="flex items-center gap-2 px-3 py-2">
        <button type="button" onClick={toggle} className="flex min-w-0 flex-1 items-center gap-2 text-left">
          <Plug className="size-4 shrink-0 text-muted-foreground" aria-hidden />
          <span className="truncate font-medium">{plug.name || plug.key}</span>
        </button>
        {usedBy.length > 0 && (
          <BadgeMenu
            icon={<List aria-hidden />}
            label={t("row.phases")}
            muted={false}
            choices={usedBy}
            onChoose={(key) => selectAndToggle(useRuntimeStore.getState(), "phase", key)}
          />
        )}
        {mode === "run" && <PlugLights plug={plug} />}
        {mode === "edit" && (
          <button
            type="button"
            className={iconButtonClass}
            aria-label={t("row.configure", { name: plug.name || plug.key })}
            onClick={() => {
              usePlugStore.getState().configurePlug(plug.key);
              useSheetStore.getState().setPlugConfigOpen(true);
            }}
          >
            <Pencil aria-hidden />
          </button>
        )}
        <button
          type="button"
          className={iconButtonClass}
          disabled={mode !== "run" && !hasLogs}
          aria-label={expanded ? t("row.collapse") : t("row.expand")}
          aria-expanded={expanded}
          data-testid="plug-chevron"
          onClick={toggle}
        >
          {expanded ? <ChevronDown aria-hidden /> : <ChevronRight aria-hidden />}
        </button>
      </div>
      {expanded && <PlugLog plug={plug} />}
    </div>
  );
}

export function PlugsSection() {
  const t = useTranslations("StudioPage.plugsSection");
  const config = useProcedureStore(selectCurrentProcedureConfig);
  const phases = usePhases();
  if (!config?.plugs?.length) return null;
  const all = getPlugsAll(config);
  const each = getPlugsEach(config);
  const both = all.length > 0 && each.length > 0;
  const usedBy = (key: string) => phases.filter((p) => p.plugs.includes(key)).map((p) => ({ id: p.key, label: p.name }));
  const group = (plugs: PlugDefinition[], heading: string) =>
    plugs.length > 0 && (
      <div className="flex flex-col gap-2">
        {both && <h4 className="text-xs font-medium uppercase text-muted-foreground">{heading}</h4>}
        {plugs.map((p) => (
          <PlugRow key={p.key} plug={p} usedBy={usedBy(p.key)} />
        ))}
      </div>
    );
  return (
    <section className="flex flex-col gap-3" data-testid="plugs-section">
      <h2 className="text-lg font-semibold">{t("title")}</h2>
      {group(all, t("scopeAll"))}
      {group(each, t("scopeEach"))}
    </section>
  );
}
