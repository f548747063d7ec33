// The phase sheet's operator-interface section: the "Requires input" row
// and the sortable list of components with their forms.

import { useEffect, useRef, useState } from "react";
import { DndContext, KeyboardSensor, PointerSensor, closestCenter, useSensor, useSensors, type DragEndEvent } from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { restrictToVerticalAxis } from "@dnd-kit/modifiers";
import { CSS } from "@dnd-kit/utilities";
import { ChevronDown, GripVertical, LayoutPanelTop, Plus } from "lucide-react";
import { commands, type MeasurementSpec, type ProcedureUiComponent, type ProcedureUiConfig } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { SheetSection } from "../sheet/SheetSection";
import { SwitchRow, buttonClass, smallIconButtonClass } from "../forms/controls";
import { IconTip } from "../header/menu";
import { useProcedureStore, selectCurrentProcedureConfig, selectCurrentProcedureDir } from "../../stores/procedure/procedureStore";
import type { UiPhase } from "../../stores/procedure/phases";
import { AddUiComponentSheet } from "./AddUiComponentSheet";
import { ComponentForm } from "./ComponentForm";
import { subUnitKey } from "./BindToField";
import { isInputType, isListed, moveItem, newSheetComponent, type EditableType, type EditorComponent } from "./componentTypes";
import { TYPE_ICONS } from "./typeIcons";

export type OperatorUiSectionProps = {
  phase: UiPhase;
  onPatch(patch: Partial<UiPhase>): void;
  focusComponent: string | null;
  onSave(): void;
  onDeferredSave(): void;
  onSectionChange(): void;
};

const ADD_SHEET = "StudioPage.sheets.addUiComponentSheet";

type Row = { component: EditorComponent; index: number; id: string };

function SortableItem({ row, open, onToggle, children }: { row: Row; open: boolean; onToggle(): void; children: React.ReactNode }) {
  const ta = useTranslations(ADD_SHEET);
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: row.id });
  const c = row.component;
  const Icon = TYPE_ICONS[c.type as EditableType];
  const shortName = ta(`shortNames.${c.type}`);
  return (
    <div ref={setNodeRef} style={{ transform: CSS.Transform.toString(transform), transition }} className={`rounded-md border bg-background ${isDragging ? "z-10 shadow-lg" : ""}`} data-component-key={c.key} data-testid={`component-item-${row.index}`}>
      <div className="flex items-center gap-2 px-2 py-1.5">
        <button type="button" ref={setActivatorNodeRef} {...attributes} {...listeners} className={`${smallIconButtonClass} cursor-grab`} aria-label={shortName} data-testid={`component-grip-${row.index}`}>
          <GripVertical aria-hidden />
        </button>
        <IconTip label={shortName}>
          <span className="text-muted-foreground">
            <Icon className="size-4" aria-hidden />
          </span>
        </IconTip>
        <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left text-sm" aria-expanded={open} onClick={onToggle} data-testid={`component-toggle-${row.index}`}>
          <span className={`truncate ${c.label ? "" : c.key ? "font-mono" : ""}`}>{c.label || c.key || shortName}</span>
          <ChevronDown className={`ml-auto size-4 shrink-0 transition-transform ${open ? "rotate-180" : ""}`} aria-hidden />
        </button>
      </div>
      {open && <div className="border-t p-3">{children}</div>}
    </div>
  );
}

// The keys of every measurement of the phase's working copy: its own key,
// else the one the file format derives from its name.
function useMeasurementKeys(measurements: MeasurementSpec[]): string[] {
  const [derived, setDerived] = useState<Record<string, string>>({});
  const unkeyed = measurements.filter((m) => !m.key && m.name?.trim()).map((m) => m.name.trim());
  const wanted = unkeyed.filter((name) => !(name in derived)).join("\0");
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    for (const name of wanted.split("\0")) {
      commands
        .toPythonIdentifierText(name)
        .then((key) => live && setDerived((d) => ({ ...d, [name]: key })))
        .catch(() => undefined);
    }
    return () => {
      live = false;
    };
  }, [wanted]);
  return measurements.map((m) => m.key || derived[m.name?.trim() ?? ""]).filter((k): k is string => !!k);
}

export function OperatorUiSection({ phase, onPatch, focusComponent, onDeferredSave, onSectionChange }: OperatorUiSectionProps) {
  const t = useTranslations("StudioPage.components");
  const procedureDir = useProcedureStore(selectCurrentProcedureDir) ?? "";
  const unit = useProcedureStore((s) => selectCurrentProcedureConfig(s)?.unit);
  const measurementKeys = useMeasurementKeys(phase.measurements ?? []);
  const [addOpen, setAddOpen] = useState(false);
  const ui: ProcedureUiConfig = phase.ui ?? {};
  const components = (ui.components ?? []) as EditorComponent[];
  // Ids by position, moved along with their components on a drop.
  const ids = useRef<string[]>([]);
  while (ids.current.length < components.length) ids.current.push(`c${Math.random().toString(36).slice(2)}`);
  ids.current.length = components.length;
  const [openIds, setOpenIds] = useState<Set<string>>(new Set());

  const rows: Row[] = components.map((component, index) => ({ component, index, id: ids.current[index] })).filter((r) => isListed(r.component));
  const writeComponents = (list: ProcedureUiComponent[]) => onPatch({ ui: { ...ui, components: list } });

  useEffect(() => {
    if (!focusComponent) return;
    const index = components.findIndex((c) => c.key === focusComponent);
    if (index < 0) return;
    setOpenIds((s) => new Set([...s, ids.current[index]]));
    const timer = setTimeout(() => document.querySelector(`[data-component-key="${globalThis.CSS.escape(focusComponent)}"]`)?.scrollIntoView({ behavior: "smooth", block: "start" }), 150);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusComponent]);

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 8 } }), useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }));
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = ids.current.indexOf(String(e.active.id));
    const to = ids.current.indexOf(String(e.over.id));
    if (from < 0 || to < 0) return;
    ids.current = moveItem(ids.current, from, to);
    writeComponents(moveItem(components, from, to));
    onDeferredSave();
  };

  const hasInputs = components.some((c) => isInputType(c.type));
  const add = (type: EditableType) => {
    const component = newSheetComponent(type, components);
    writeComponents([...components, component]);
    setAddOpen(false);
    onDeferredSave();
    setTimeout(() => {
      const index = ids.current.length - 1;
      if (index >= 0) setOpenIds((s) => new Set([...s, ids.current[index]]));
    }, 100);
  };

  const subUnits = (unit?.sub_units ?? []).map((s) => ({ key: subUnitKey(s), label: s.label }));

  return (
    <>
      <SheetSection
        title={t("operatorUiSection.title")}
        icon={<LayoutPanelTop />}
        defaultExpanded={focusComponent !== null}
        onSectionChange={onSectionChange}
        action={
          <button type="button" className={smallIconButtonClass} aria-label="+" data-testid="component-add-action" onClick={() => setAddOpen(true)}>
            <Plus aria-hidden />
          </button>
        }
      >
        <div className="flex flex-col gap-3" data-testid="operator-ui-section">
          <SwitchRow
            label={t("configEditor.requiresInput")}
            description={hasInputs ? t("configEditor.requiresInputAlways") : t("configEditor.requiresInputDescription")}
            checked={hasInputs || ui.requires_input === true}
            disabled={hasInputs}
            onCheckedChange={(requires_input) => {
              onPatch({ ui: { ...ui, requires_input } });
              onDeferredSave();
            }}
          />
          {rows.length === 0 ? (
            <div className="flex flex-col items-center gap-2 rounded-md border border-dashed p-6 text-center">
              <LayoutPanelTop className="size-6 text-muted-foreground" aria-hidden />
              <div className="text-sm font-medium">{t("noOperatorUI.title")}</div>
              <div className="text-xs text-muted-foreground">{t("noOperatorUI.description")}</div>
              <button type="button" className={buttonClass} data-testid="component-add-empty" onClick={() => setAddOpen(true)}>
                <Plus aria-hidden />
                {t("noOperatorUI.addButton")}
              </button>
            </div>
          ) : (
            <DndContext sensors={sensors} collisionDetection={closestCenter} modifiers={[restrictToVerticalAxis]} onDragEnd={onDragEnd}>
              <SortableContext items={rows.map((r) => r.id)} strategy={verticalListSortingStrategy}>
                <div className="flex flex-col gap-2" data-testid="component-list">
                  {rows.map((row) => (
                    <SortableItem key={row.id} row={row} open={openIds.has(row.id)} onToggle={() => setOpenIds((s) => (s.has(row.id) ? new Set([...s].filter((x) => x !== row.id)) : new Set([...s, row.id])))}>
                      <ComponentForm
                        component={row.component}
                        procedureDir={procedureDir}
                        measurementKeys={measurementKeys}
                        subUnits={subUnits}
                        onSave={onDeferredSave}
                        onChange={(c) => writeComponents(components.map((x, j) => (j === row.index ? c : x)))}
                        onRemove={() => {
                          ids.current = ids.current.filter((_, j) => j !== row.index);
                          writeComponents(components.filter((_, j) => j !== row.index));
                          onDeferredSave();
                        }}
                      />
                    </SortableItem>
                  ))}
                </div>
              </SortableContext>
            </DndContext>
          )}
        </div>
      </SheetSection>
      <AddUiComponentSheet open={addOpen} onOpenChange={setAddOpen} onAdd={add} />
    </>
  );
}
