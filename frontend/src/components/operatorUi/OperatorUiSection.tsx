// The phase sheet's operator-interface section: the "Requires input" row
// and the sortable list of components with their forms.

import { memo, useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { DndContext, closestCenter, type DragEndEvent, type DraggableAttributes, type DraggableSyntheticListeners } from "@dnd-kit/core";
import { SortableContext, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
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
import { afterPaint } from "../../lib/afterPaint";
import { VERTICAL, useSortableSensors } from "../../lib/sortableSensors";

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

// The row's icons, built once: a row drawn again reuses them as they are.
const GRIP = <GripVertical aria-hidden />;
const CHEVRON_OPEN = <ChevronDown className="ml-auto size-4 shrink-0 transition-transform rotate-180" aria-hidden />;
const CHEVRON_SHUT = <ChevronDown className="ml-auto size-4 shrink-0 transition-transform" aria-hidden />;
const typeIcons = new Map<string, ReactElement>();
function typeIcon(type: string): ReactElement {
  let icon = typeIcons.get(type);
  if (!icon) {
    const Icon = TYPE_ICONS[type as EditableType];
    typeIcons.set(type, (icon = <Icon className="size-4" aria-hidden />));
  }
  return icon;
}

// What a row does to the list, by the row's id and position; one object for
// the section's life, so that the rows' props stay the same.
type RowActions = {
  toggle(id: string): void;
  change(index: number, component: EditorComponent): void;
  remove(index: number): void;
};

type RowBodyProps = {
  component: EditorComponent;
  index: number;
  id: string;
  open: boolean;
  actions: RowActions;
  attributes: DraggableAttributes;
  listeners: DraggableSyntheticListeners;
  setActivatorNodeRef(node: HTMLElement | null): void;
  procedureDir: string;
  measurementKeys: string[];
  subUnits: { key: string; label: string }[];
  onSave(): void;
};

// Everything of a row but its place during a drag: each step of a drag draws
// the sortable shells again, this only when its own props change.
const RowBody = memo(function RowBody({ component: c, index, id, open, actions, attributes, listeners, setActivatorNodeRef, procedureDir, measurementKeys, subUnits, onSave }: RowBodyProps) {
  const ta = useTranslations(ADD_SHEET);
  const shortName = ta(`shortNames.${c.type}`);
  return (
    <>
      <div className="flex items-center gap-2 px-2 py-1.5">
        <button type="button" ref={setActivatorNodeRef} {...attributes} {...listeners} className={`${smallIconButtonClass} cursor-grab`} aria-label={shortName} data-testid={`component-grip-${index}`}>
          {GRIP}
        </button>
        <IconTip label={shortName}>
          <span className="text-muted-foreground">{typeIcon(c.type)}</span>
        </IconTip>
        <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left text-sm" aria-expanded={open} onClick={() => actions.toggle(id)} data-testid={`component-toggle-${index}`}>
          <span className={`truncate ${c.label ? "" : c.key ? "font-mono" : ""}`}>{c.label || c.key || shortName}</span>
          {open ? CHEVRON_OPEN : CHEVRON_SHUT}
        </button>
      </div>
      {open && (
        <div className="border-t p-3">
          <ComponentForm
            component={c}
            procedureDir={procedureDir}
            measurementKeys={measurementKeys}
            subUnits={subUnits}
            onSave={onSave}
            onChange={(next) => actions.change(index, next)}
            onRemove={() => actions.remove(index)}
          />
        </div>
      )}
    </>
  );
});

function SortableItem({ row, ...body }: { row: Row } & Omit<RowBodyProps, "component" | "index" | "id" | "attributes" | "listeners" | "setActivatorNodeRef">) {
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({ id: row.id });
  return (
    <div ref={setNodeRef} style={{ transform: CSS.Transform.toString(transform), transition }} className={`rounded-md border bg-background ${isDragging ? "z-10 shadow-lg" : ""}`} data-component-key={row.component.key} data-testid={`component-item-${row.index}`}>
      <RowBody component={row.component} index={row.index} id={row.id} attributes={attributes} listeners={listeners} setActivatorNodeRef={setActivatorNodeRef} {...body} />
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
  const keys = useMeasurementKeys(phase.measurements ?? []);
  const joinedKeys = keys.join("\0");
  const measurementKeys = useMemo(() => (joinedKeys ? joinedKeys.split("\0") : []), [joinedKeys]);
  const [addOpen, setAddOpen] = useState(false);
  const ui: ProcedureUiConfig = phase.ui ?? {};
  // A drop shows at once from here; the sheet takes the new order once the
  // frame is painted (see below).
  const [dropped, setDropped] = useState<EditorComponent[] | null>(null);
  const pendingDrop = useRef<EditorComponent[] | null>(null);
  const components = dropped ?? ((ui.components ?? []) as EditorComponent[]);
  // Ids by position, moved along with their components on a drop.
  const ids = useRef<string[]>([]);
  while (ids.current.length < components.length) ids.current.push(`c${Math.random().toString(36).slice(2)}`);
  ids.current.length = components.length;
  const [openIds, setOpenIds] = useState<Set<string>>(new Set());

  const rows: Row[] = components.map((component, index) => ({ component, index, id: ids.current[index] })).filter((r) => isListed(r.component));
  const writeComponents = (list: ProcedureUiComponent[]) => {
    // A write supersedes a drop not yet handed on: it starts from the list shown.
    pendingDrop.current = null;
    onPatch({ ui: { ...ui, components: list } });
  };
  const latest = useRef({ components, writeComponents, onDeferredSave });
  latest.current = { components, writeComponents, onDeferredSave };
  const actions = useMemo<RowActions>(
    () => ({
      toggle: (id) => setOpenIds((s) => (s.has(id) ? new Set([...s].filter((x) => x !== id)) : new Set([...s, id]))),
      change: (index, c) => {
        const { components, writeComponents } = latest.current;
        writeComponents(components.map((x, j) => (j === index ? c : x)));
      },
      remove: (index) => {
        const { components, writeComponents, onDeferredSave } = latest.current;
        ids.current = ids.current.filter((_, j) => j !== index);
        writeComponents(components.filter((_, j) => j !== index));
        onDeferredSave();
      },
    }),
    [],
  );
  const subUnitList = unit?.sub_units;
  const subUnits = useMemo(() => (subUnitList ?? []).map((s) => ({ key: subUnitKey(s), label: s.label })), [subUnitList]);

  // The dropped order goes to the sheet after the paint, so that a drop
  // draws this section only; it is handed on at once if the section goes.
  useEffect(() => {
    if (!dropped) return;
    const handOn = () => {
      if (pendingDrop.current !== dropped) return;
      latest.current.writeComponents(dropped);
      latest.current.onDeferredSave();
      setDropped((d) => (d === dropped ? null : d));
    };
    const cancel = afterPaint(handOn);
    return () => {
      cancel();
      handOn();
    };
  }, [dropped]);
  // The sheet's copy has changed under a drop not yet handed on (taken again):
  // it wins.
  const shownUi = useRef(phase.ui);
  if (shownUi.current !== phase.ui) {
    shownUi.current = phase.ui;
    if (dropped && phase.ui?.components !== dropped) {
      pendingDrop.current = null;
      setDropped(null);
    }
  }

  useEffect(() => {
    if (!focusComponent) return;
    const index = components.findIndex((c) => c.key === focusComponent);
    if (index < 0) return;
    setOpenIds((s) => new Set([...s, ids.current[index]]));
    const timer = setTimeout(() => document.querySelector(`[data-component-key="${globalThis.CSS.escape(focusComponent)}"]`)?.scrollIntoView({ behavior: "smooth", block: "start" }), 150);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusComponent]);

  const sensors = useSortableSensors();
  const onDragEnd = (e: DragEndEvent) => {
    if (!e.over || e.active.id === e.over.id) return;
    const from = ids.current.indexOf(String(e.active.id));
    const to = ids.current.indexOf(String(e.over.id));
    if (from < 0 || to < 0) return;
    ids.current = moveItem(ids.current, from, to);
    const list = moveItem(components, from, to);
    pendingDrop.current = list;
    setDropped(list);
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
            <DndContext sensors={sensors} collisionDetection={closestCenter} modifiers={VERTICAL} onDragEnd={onDragEnd}>
              <SortableContext items={rows.map((r) => r.id)} strategy={verticalListSortingStrategy}>
                <div className="flex flex-col gap-2" data-testid="component-list">
                  {rows.map((row) => (
                    <SortableItem
                      key={row.id}
                      row={row}
                      open={openIds.has(row.id)}
                      actions={actions}
                      procedureDir={procedureDir}
                      measurementKeys={measurementKeys}
                      subUnits={subUnits}
                      onSave={onDeferredSave}
                    />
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
