import { memo } from "react";
import { useSortable } from "@dnd-kit/sortable";
import { Switch } from "radix-ui";
import { ChevronDown, ChevronRight, Code, GitBranch, GripVertical, LayoutPanelTop, Plug, Ruler, Settings2, Terminal, Trash2 } from "lucide-react";
import type { UiPhase } from "../../stores/procedure/phases";
import { useTranslations } from "../../i18n/I18nProvider";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { IconTip, iconButtonClass } from "../header/menu";
import { BadgeMenu, selectAndToggle } from "./BadgeMenu";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import type { ProcedureDefinition } from "../../bindings";
import { PhaseRunBody } from "../run/PhaseRunBody";
import { OperatorEditSection } from "../prompts/OperatorEditSection";
import { PhaseRunStatus } from "../run/PhaseRunStatus";
import { MeasurementEditSection } from "./MeasurementEditSection";
import { configurePhase } from "../../stores/flows/procedure";

// Plug names by key, one map per configuration.
const plugMaps = new WeakMap<ProcedureDefinition, Map<string, string>>();
function plugNameMap(config: ProcedureDefinition | null): Map<string, string> | null {
  if (!config) return null;
  let map = plugMaps.get(config);
  if (!map) plugMaps.set(config, (map = new Map((config.plugs ?? []).map((p) => [p.key, p.name]))));
  return map;
}

function Badge({ icon, count, label, muted }: { icon: React.ReactNode; count?: number; label: string; muted: boolean }) {
  return (
    <IconTip label={label}>
      <span
        className={`inline-flex items-center gap-1 rounded-md border px-1.5 py-0.5 text-xs [&_svg]:size-3 ${muted ? "text-muted-foreground opacity-60" : "text-foreground"}`}
        aria-label={label}
      >
        {icon}
        {count !== undefined && count}
      </span>
    </IconTip>
  );
}

export const PhaseRow = memo(function PhaseRow({ phase }: { phase: UiPhase }) {
  // Read, not followed: a plug renamed shows with the row's next change.
  const plugNames = plugNameMap(selectCurrentProcedureConfig(useProcedureStore.getState()));
  const sortable = useSortable({ id: phase.key });
  const expanded = useRuntimeStore((s) => s.execution.expandedPhaseId === phase.key);
  const running = useRuntimeStore((s) => s.execution.mode === "run");
  const openedBy = useRuntimeStore((s) => (s.execution.expandedPhaseId === phase.key ? s.execution.expansionSource : undefined));
  // The highlight of the open row: a moving border while it runs, a blue edge
  // once an automatically opened row has stopped running.
  const highlight = useRuntimeStore((s) => {
    const e = s.execution;
    if (e.mode !== "run" || e.expandedPhaseId !== phase.key) return "";
    const phaseRunning = e.phases[phase.key]?.status === "running";
    if (phaseRunning && e.isRunning && !e.isCleaningUp) return "relative unit-beam";
    return e.expansionSource === "auto" && !phaseRunning ? "border-l-4 border-l-blue-500" : "";
  });
  const selected = useRuntimeStore((s) => s.execution.selection?.type === "phase" && s.execution.selection.id === phase.key);
  const muted = !phase.enabled;
  const t = useTranslations("StudioPage.phasesSection.row");
  const shift = sortable.transform;
  const style = { transform: shift ? `translate3d(${Math.round(shift.x)}px, ${Math.round(shift.y)}px, 0)` : undefined, transition: sortable.transition };
  const deps = phase.depends_on?.length ?? 0;
  const components = phase.ui?.components?.length ?? 0;
  const measurements = phase.measurements?.length ?? 0;

  function toggle() {
    const runtime = useRuntimeStore.getState();
    if (!selected) runtime.selectPhase(phase.key);
    runtime.togglePhaseExpansion(phase.key);
  }

  return (
    <div
      ref={sortable.setNodeRef}
      style={style}
      id={`phase-${phase.key}`}
      data-testid="phase-row"
      data-phase-key={phase.key}
      className={`scroll-mt-20 rounded-lg border bg-card ${highlight} ${selected ? "ring-1 ring-ring" : ""} ${sortable.isDragging ? "z-10 opacity-80 shadow-lg" : ""}`}
    >
      <div className="flex items-center gap-2 px-2 py-2">
        {!running && (
          <button
            type="button"
            {...sortable.attributes}
            {...sortable.listeners}
            className="cursor-grab touch-none text-muted-foreground [&_svg]:size-4"
            aria-label={t("drag", { name: phase.name })}
            data-testid="drag-handle"
          >
            <GripVertical aria-hidden />
          </button>
        )}
        <div className="flex min-w-0 flex-1 items-center gap-2">
          <button type="button" onClick={toggle} className={`truncate text-left font-medium ${muted ? "text-muted-foreground" : ""}`}>
            {phase.name}
          </button>
          {deps > 0 && (
            <BadgeMenu
              icon={<GitBranch aria-hidden />}
              label={t("dependencies")}
              muted={muted}
              choices={(phase.depends_on ?? []).map((key) => ({ id: key, label: key }))}
              onChoose={(key) => selectAndToggle(useRuntimeStore.getState(), "phase", key)}
            />
          )}
          {phase.python && <Badge icon={<Code aria-hidden />} label={phase.python} muted={muted} />}
          {phase.shell && <Badge icon={<Terminal aria-hidden />} label={phase.shell.command} muted={muted} />}
          {components > 0 && <Badge icon={<LayoutPanelTop aria-hidden />} count={components} label={t("components")} muted={muted} />}
          {measurements > 0 && <Badge icon={<Ruler aria-hidden />} count={measurements} label={t("measurements")} muted={muted} />}
          {phase.plugs.length > 0 && (
            <BadgeMenu
              icon={<Plug aria-hidden />}
              label={t("plugs")}
              muted={muted}
              choices={phase.plugs.map((key) => ({ id: key, label: plugNames?.get(key) || key }))}
              onChoose={(key) => selectAndToggle(useRuntimeStore.getState(), "plug", key)}
            />
          )}
          <button type="button" tabIndex={-1} aria-hidden onClick={toggle} className="h-6 flex-1" />
        </div>
        {running ? (
          <PhaseRunStatus phase={phase} />
        ) : (
          <>
            <Switch.Root
              checked={phase.enabled}
              onCheckedChange={(checked) => useEditorStore.getState().togglePhase(phase.key, checked)}
              aria-label={t("enable", { name: phase.name })}
              data-testid="phase-enabled"
              className="relative h-5 w-9 shrink-0 rounded-full bg-input transition-colors data-[state=checked]:bg-primary"
            >
              <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-[1.125rem]" />
            </Switch.Root>
            <button type="button" className={iconButtonClass} aria-label={t("configure", { name: phase.name })} onClick={() => configurePhase(phase.key)}>
              <Settings2 aria-hidden />
            </button>
            <button
              type="button"
              className={`${iconButtonClass} hover:text-destructive`}
              aria-label={t("delete", { name: phase.name })}
              data-testid="phase-delete"
              onClick={() => useEditorStore.getState().deletePhase(phase.key)}
            >
              <Trash2 aria-hidden />
            </button>
          </>
        )}
        <button
          type="button"
          className={`${iconButtonClass} ${openedBy === "auto" ? "text-blue-500" : openedBy === "manual" ? "text-primary" : ""}`}
          aria-label={expanded ? t("collapse") : t("expand")}
          aria-expanded={expanded}
          data-testid="phase-chevron"
          onClick={toggle}
        >
          {expanded ? <ChevronDown aria-hidden /> : <ChevronRight aria-hidden />}
        </button>
      </div>
      {expanded && running && <PhaseRunBody phase={phase} />}
      {expanded && !running && phase.description && <p className="border-t px-10 py-2 text-sm text-muted-foreground">{phase.description}</p>}
      {expanded && !running && <OperatorEditSection phase={phase} />}
      {expanded && !running && <MeasurementEditSection phase={phase} />}
    </div>
  );
});
