import { useEffect, useMemo, type ReactNode } from "react";
import { DndContext, closestCenter, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { ListPlus, Plus } from "lucide-react";
import type { PhaseStage } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { usePhases, useProcedureStore, selectCurrentProcedureConfig } from "../../stores/procedure/procedureStore";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { groupPhases, reorderByDrop, type PhaseGroupId, type UiPhase } from "../../stores/procedure/phases";
import { useEditorSettingsStore } from "../../stores/editorSettingsStore";
import { PhaseRow } from "./PhaseRow";
import { WINDOW_FROM, WindowedRows } from "./WindowedRows";
import { PlugStageRow } from "../run/PlugRun";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { scrollRowIntoView } from "../execution/ExecutionBar";
import { EditLockTip, useEditLock } from "./EditLock";
import { VERTICAL, useSortableSensors } from "../../lib/sortableSensors";

function Group({ id, phases, heading, lead, trail }: { id: PhaseGroupId; phases: UiPhase[]; heading?: string; lead?: ReactNode; trail?: ReactNode }) {
  // The same list of keys keeps the same array: the sortable rows are not
  // all drawn again when one phase changes.
  const joined = phases.map((p) => p.key).join("\0");
  const ids = useMemo(() => (joined ? joined.split("\0") : []), [joined]);
  if (phases.length === 0) return lead || trail ? <>{lead}{trail}</> : null;
  return (
    <div className="flex flex-col gap-2" data-testid={`group-${id}`}>
      {heading && <h4 className="text-xs font-medium uppercase text-muted-foreground">{heading}</h4>}
      {lead}
      <SortableContext items={ids} strategy={verticalListSortingStrategy}>
        {phases.length >= WINDOW_FROM ? <WindowedRows phases={phases} /> : phases.map((phase) => <PhaseRow key={phase.key} phase={phase} />)}
      </SortableContext>
      {trail}
    </div>
  );
}

function Stage({ title, stage, children }: { title: string; stage: PhaseStage; children: ReactNode }) {
  const t = useTranslations("StudioPage.phasesSection");
  const locked = useEditLock();
  return (
    <div className="flex flex-col gap-2" data-testid={`stage-${stage}`}>
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">{title}</h3>
        <EditLockTip reason={locked}>
          <button
            type="button"
            onClick={() => useEditorStore.getState().addPhase(stage)}
            disabled={locked !== null}
            className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs text-muted-foreground hover:bg-accent disabled:pointer-events-none disabled:opacity-50"
            data-testid={`add-phase-${stage}`}
          >
            <Plus className="size-3" aria-hidden />
            {t("emptyState.addButton")}
          </button>
        </EditLockTip>
      </div>
      {children}
    </div>
  );
}

// A row the store opens for the operator's input is scrolled to, once per
// phase.
function useScrollToAsked(): void {
  useEffect(() => {
    let last: string | undefined;
    return useRuntimeStore.subscribe((s) => {
      const e = s.execution;
      const key = e.autoExpandReason === "user-input" ? e.expandedPhaseId : undefined;
      if (key !== undefined && key !== last) setTimeout(() => scrollRowIntoView(`phase-${key}`, 80), 0);
      last = key;
    });
  }, []);
}

export function PhasesSection() {
  const t = useTranslations("StudioPage.phasesSection");
  const locked = useEditLock();
  useScrollToAsked();
  const phases = usePhases();
  const hasPlugs = useProcedureStore((s) => (selectCurrentProcedureConfig(s)?.plugs?.length ?? 0) > 0);
  const groups = useMemo(() => groupPhases(phases), [phases]);
  const sensors = useSortableSensors();

  function onDragEnd(event: DragEndEvent) {
    if (!event.over || locked) return;
    const sequential = useEditorSettingsStore.getState().settings.sequential_dependencies;
    const next = reorderByDrop(phases, String(event.active.id), String(event.over.id), sequential);
    if (next) useEditorStore.getState().reorderPhases(next, sequential);
  }

  if (phases.length === 0 && !hasPlugs) {
    return (
      <section className="flex flex-col items-center gap-3 rounded-lg border border-dashed px-6 py-12 text-center" data-testid="phases-empty">
        <ListPlus className="size-8 text-muted-foreground" aria-hidden />
        <h3 className="font-semibold">{t("emptyState.title")}</h3>
        <p className="text-sm text-muted-foreground">{t("emptyState.description")}</p>
        <EditLockTip reason={locked}>
          <button
            type="button"
            onClick={() => useEditorStore.getState().addPhase("main")}
            disabled={locked !== null}
            className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground disabled:pointer-events-none disabled:opacity-50"
          >
            {t("emptyState.addButton")}
          </button>
        </EditLockTip>
      </section>
    );
  }

  const bothSetup = groups["setup-all"].length > 0 && groups["setup-each"].length > 0;
  const bothTeardown = groups["teardown-all"].length > 0 && groups["teardown-each"].length > 0;
  return (
    <section className="flex flex-col gap-4" data-testid="phases-section">
      <h2 className="text-lg font-semibold">{t("title")}</h2>
      <DndContext sensors={sensors} collisionDetection={closestCenter} modifiers={VERTICAL} onDragEnd={onDragEnd}>
        <Stage title={t("setup")} stage="setup">
          <Group id="setup-all" phases={groups["setup-all"]} heading={bothSetup ? t("scopeAll") : undefined} lead={<PlugStageRow stage="setup" scope="all" />} />
          <Group id="setup-each" phases={groups["setup-each"]} heading={bothSetup ? t("scopeEach") : undefined} lead={<PlugStageRow stage="setup" scope="each" />} />
        </Stage>
        <Stage title={t("main")} stage="main">
          <Group id="main" phases={groups.main} />
        </Stage>
        <Stage title={t("teardown")} stage="teardown">
          <Group id="teardown-each" phases={groups["teardown-each"]} heading={bothTeardown ? t("scopeEach") : undefined} trail={<PlugStageRow stage="teardown" scope="each" />} />
          <Group id="teardown-all" phases={groups["teardown-all"]} heading={bothTeardown ? t("scopeAll") : undefined} trail={<PlugStageRow stage="teardown" scope="all" />} />
        </Stage>
      </DndContext>
    </section>
  );
}
