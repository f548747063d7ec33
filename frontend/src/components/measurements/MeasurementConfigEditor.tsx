// The phase's declared measurements with their validators, aggregations
// and axes. Changes go to the owner's working copy; the owner saves.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronRight, Gauge, Plus, Trash2 } from "lucide-react";
import { commands, type AggregationSpec, type AxisSpec, type MeasurementSpec, type ValidatorSpec } from "../../bindings";
import { errorToast } from "../../lib/errorToast";
import { useTranslations, type Translator } from "../../i18n/I18nProvider";
import { Field, TextArea, TextInput, buttonClass, smallIconButtonClass } from "../forms/controls";
import { KeyApplyButton } from "../forms/KeyApplyButton";
import { KeyInput } from "../forms/KeyInput";
import { ALL_OPERATORS, AXIS_OPERATORS, ValidatorEditor } from "./ValidatorEditor";
import { legendFromKey } from "./expectedValue";

export type MeasurementConfigEditorProps = {
  measurements: MeasurementSpec[];
  onChange(list: MeasurementSpec[]): void;
  focusKey: string | null;
  // Raised (a new number) by the section's "+" to open the new row.
  addRequest: number;
  onSave(): void;
};

// Translator prefixes besides the editor's own.
const NO_MEASUREMENTS = "StudioPage.components.noMeasurements";
const KEY_EXAMPLE = "MeasurementConfigEditor";

// Empty texts and empty lists are left out, not written.
function tidy<T extends Record<string, unknown>>(record: T, texts: string[], lists: string[]): T {
  const out: Record<string, unknown> = { ...record };
  for (const k of texts) if (out[k] === "" || out[k] === null) delete out[k];
  for (const k of lists) if (Array.isArray(out[k]) && (out[k] as unknown[]).length === 0) delete out[k];
  return out as T;
}

const identifier = (text: string) => commands.toPythonIdentifierText(text);

// Y-axes without a key get one from their legend, or "y_" and their index.
export async function completeAxes(m: MeasurementSpec): Promise<MeasurementSpec> {
  if (!m.y_axis?.some((a) => !a.key)) return m;
  const y_axis = await Promise.all(
    m.y_axis.map(async (axis, i) => {
      if (axis.key) return axis;
      const legend = (axis.legend ?? "").trim();
      if (legend !== "") {
        try {
          return { ...axis, key: await identifier(legend) };
        } catch {
          // Falls back to the position below.
        }
      }
      return { ...axis, key: `y_${i}` };
    }),
  );
  return { ...m, y_axis };
}

function useIdentifier(text: string): string | null {
  const [value, setValue] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const trimmed = text.trim();
    if (trimmed === "") setValue(null);
    else
      identifier(trimmed)
        .then((v) => live && setValue(v))
        .catch(() => live && setValue(null));
    return () => {
      live = false;
    };
  }, [text]);
  return value;
}

// One id per list item that stays with it while its fields change (a typed
// key, a new name) and while items before it are deleted; a new item gets a
// new id. The list is kept in step with the items' count on each rendering.
function useItemIds(count: number): { ids: number[]; remove(index: number): void } {
  const next = useRef(0);
  const ids = useRef<number[]>([]);
  while (ids.current.length < count) ids.current.push(next.current++);
  if (ids.current.length > count) ids.current = ids.current.slice(0, count);
  return { ids: ids.current, remove: (index) => void (ids.current = ids.current.filter((_, j) => j !== index)) };
}

function Collapsible({ title, open, onToggle, children, testId }: { title: ReactNode; open: boolean; onToggle(): void; children: ReactNode; testId?: string }) {
  return (
    <div className="rounded-md border" data-testid={testId}>
      <button type="button" className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm font-medium" aria-expanded={open} onClick={onToggle}>
        <ChevronRight className={`size-4 transition-transform ${open ? "rotate-90" : ""}`} aria-hidden />
        <span className="truncate">{title}</span>
      </button>
      {open && <div className="flex flex-col gap-3 border-t p-3">{children}</div>}
    </div>
  );
}

function ListHead({ label, onAdd, testId }: { label: string; onAdd(): void; testId?: string }) {
  return (
    <div className="flex items-center justify-between">
      <span className="text-sm font-medium">{label}</span>
      <button type="button" className={smallIconButtonClass} aria-label={`${label} +`} data-testid={testId} onClick={onAdd}>
        <Plus aria-hidden />
      </button>
    </div>
  );
}

// A validator loads once it has an operator and an expected value.
const isComplete = (v: ValidatorSpec) => !!v.operator && v.expected_value !== undefined && v.expected_value !== null;

// The list's validators, then the new ones not yet complete: those stay
// here, not in the procedure, until they are.
function Validators({ list, operators, onChange, onBlur, label, testId }: { list: ValidatorSpec[]; operators: string[]; onChange(l: ValidatorSpec[]): void; onBlur(): void; label: string; testId: string }) {
  const [drafts, setDrafts] = useState<ValidatorSpec[]>([]);
  const change = (i: number, next: ValidatorSpec) => {
    if (i < list.length) return onChange(list.map((x, j) => (j === i ? next : x)));
    const d = i - list.length;
    if (!isComplete(next)) return setDrafts(drafts.map((x, j) => (j === d ? next : x)));
    setDrafts(drafts.filter((_, j) => j !== d));
    onChange([...list, next]);
  };
  const remove = (i: number) => (i < list.length ? onChange(list.filter((_, j) => j !== i)) : setDrafts(drafts.filter((_, j) => j !== i - list.length)));
  return (
    <div className="flex flex-col gap-2">
      <ListHead label={label} onAdd={() => setDrafts([...drafts, {}])} testId={`${testId}-add-validator`} />
      {[...list, ...drafts].map((v, i) => (
        <ValidatorEditor
          key={i}
          testId={`${testId}-validator-${i}`}
          validator={v}
          operators={operators}
          onBlur={onBlur}
          onChange={(next) => change(i, next)}
          onDelete={() => remove(i)}
        />
      ))}
    </div>
  );
}

function Aggregations({ list, onChange, onBlur, t, testId }: { list: AggregationSpec[]; onChange(l: AggregationSpec[]): void; onBlur(): void; t: Translator; testId: string }) {
  const [open, setOpen] = useState<Set<number>>(new Set());
  const toggle = (i: number) => setOpen((s) => (s.has(i) ? new Set([...s].filter((x) => x !== i)) : new Set([...s, i])));
  const put = (i: number, a: AggregationSpec) => onChange(list.map((x, j) => (j === i ? tidy(a, ["unit"], ["validators"]) : x)));
  return (
    <div className="flex flex-col gap-2">
      <ListHead label={t("aggregation.sectionLabel")} onAdd={() => (onChange([...list, { type: "" }]), toggle(list.length))} testId={`${testId}-add-aggregation`} />
      {list.map((a, i) => (
        <Collapsible key={i} title={a.type || t("aggregation.typePlaceholder")} open={open.has(i)} onToggle={() => toggle(i)}>
          <Field label={t("aggregation.typeLabel")}>
            <TextInput value={a.type} placeholder={t("aggregation.typePlaceholder")} onChange={(e) => put(i, { ...a, type: e.target.value })} onBlur={onBlur} />
          </Field>
          <Field label={t("aggregation.unitLabel")}>
            <TextInput value={a.unit ?? ""} placeholder={t("aggregation.unitPlaceholder")} onChange={(e) => put(i, { ...a, unit: e.target.value })} onBlur={onBlur} />
          </Field>
          <Validators label={t("aggregation.validatorsLabel")} list={a.validators ?? []} operators={ALL_OPERATORS} onBlur={onBlur} onChange={(validators) => put(i, { ...a, validators })} testId={`${testId}-agg-${i}`} />
          <button type="button" className={`${buttonClass} self-start text-destructive`} onClick={() => (onChange(list.filter((_, j) => j !== i)), setOpen(new Set()))}>
            <Trash2 aria-hidden />
            {t("aggregation.deleteButton")}
          </button>
        </Collapsible>
      ))}
    </div>
  );
}

function YAxisEditor({ axis, index, onChange, onDelete, onBlur, t, testId }: { axis: AxisSpec; index: number; onChange(a: AxisSpec): void; onDelete(): void; onBlur(): void; t: Translator; testId: string }) {
  const [open, setOpen] = useState(true);
  // A key derived from a legend that has been typed on since is dropped.
  const legendRef = useRef(axis.legend ?? "");
  legendRef.current = axis.legend ?? "";
  const put = (a: AxisSpec) => onChange(tidy(a, ["legend", "unit", "description"], ["validators", "aggregations"]));
  const title = axis.legend || axis.key || `${t("mdm.yAxis.titleFallback")} ${index + 1}`;
  return (
    <Collapsible title={title} open={open} onToggle={() => setOpen(!open)} testId={testId}>
      <Field label={t("mdm.yAxis.legendLabel")}>
        <TextInput
          data-testid={`${testId}-legend`}
          value={axis.legend ?? ""}
          placeholder={t("mdm.yAxis.legendPlaceholder")}
          onBlur={onBlur}
          onChange={(e) => {
            const legend = e.target.value;
            put({ ...axis, legend });
            if (legend.trim() !== "")
              identifier(legend.trim())
                .then((key) => legendRef.current === legend && put({ ...axis, legend, key }))
                .catch(() => undefined);
          }}
        />
      </Field>
      <Field label={t("measurement.keyLabel")}>
        <KeyInput
          data-testid={`${testId}-key`}
          value={axis.key ?? ""}
          placeholder={t("mdm.yAxis.keyPlaceholder")}
          onBlur={onBlur}
          onChange={(key) => {
            const next: AxisSpec = { ...axis, key: key === "" ? undefined : key };
            if (key.trim() !== "" && !axis.legend) next.legend = legendFromKey(key);
            if (key === "") delete next.key;
            put(next);
          }}
          action={<KeyApplyButton name={axis.legend ?? ""} currentKey={axis.key ?? ""} onApply={(key) => put({ ...axis, key })} />}
        />
      </Field>
      <Field label={t("mdm.yAxis.unitLabel")}>
        <TextInput value={axis.unit ?? ""} placeholder={t("mdm.yAxis.unitPlaceholder")} onChange={(e) => put({ ...axis, unit: e.target.value })} onBlur={onBlur} />
      </Field>
      <Field label={t("mdm.yAxis.descriptionLabel")}>
        <TextArea value={axis.description ?? ""} placeholder={t("mdm.yAxis.descriptionPlaceholder")} onChange={(e) => put({ ...axis, description: e.target.value })} onBlur={onBlur} />
      </Field>
      <Validators label={t("mdm.yAxis.validatorsLabel")} list={axis.validators ?? []} operators={AXIS_OPERATORS} onBlur={onBlur} onChange={(validators) => put({ ...axis, validators })} testId={testId} />
      <Aggregations list={axis.aggregations ?? []} onChange={(aggregations) => put({ ...axis, aggregations })} onBlur={onBlur} t={t} testId={testId} />
      <button type="button" className={`${buttonClass} self-start text-destructive`} data-testid={`${testId}-delete`} onClick={onDelete}>
        <Trash2 aria-hidden />
        {t("mdm.yAxis.deleteButton")}
      </button>
    </Collapsible>
  );
}

function MeasurementItem({ m, index, all, open, onToggle, onChange, onDelete, onBlur, t }: { m: MeasurementSpec; index: number; all: MeasurementSpec[]; open: boolean; onToggle(): void; onChange(m: MeasurementSpec): void; onDelete(): void; onBlur(): void; t: Translator }) {
  const [name, setName] = useState(m.name);
  const [nameError, setNameError] = useState(false);
  useEffect(() => setName(m.name), [m.name]);
  const keyPlaceholder = useIdentifier(m.name);
  // An emptied key is no key: the file format derives it from the name.
  const put = (next: MeasurementSpec) => onChange(tidy(next, ["key", "unit", "description"], ["validators", "aggregations", "y_axis"]));
  const testId = `measurement-${index}`;
  const axes = m.y_axis ?? [];
  return (
    <div id={`measurement-${m.key}`} data-measurement-key={m.key}>
      <Collapsible title={m.name || t("measurement.untitledMeasurement")} open={open} onToggle={onToggle} testId={testId}>
        <Field label={t("measurement.nameLabel")}>
          <TextInput
            data-testid={`${testId}-name`}
            value={name}
            aria-invalid={nameError}
            placeholder={t("measurement.namePlaceholder")}
            onChange={(e) => (setName(e.target.value), setNameError(false))}
            onBlur={() => {
              const duplicate = name !== m.name && all.some((o, j) => j !== index && o.name === name);
              if (name === "" || duplicate) {
                setNameError(true);
                setName(m.name);
              } else if (name !== m.name) put({ ...m, name });
              onBlur();
            }}
          />
          {nameError && <p className="text-xs text-destructive">{t("errors.duplicateName")}</p>}
        </Field>
        <Field label={t("measurement.keyLabel")}>
          <KeyInput
            data-testid={`${testId}-key`}
            value={m.key ?? ""}
            placeholder={keyPlaceholder ?? t("measurement.keyPlaceholder")}
            onChange={(key) => put({ ...m, key })}
            onBlur={onBlur}
            action={<KeyApplyButton name={m.name} currentKey={m.key ?? ""} onApply={(key) => put({ ...m, key })} />}
          />
        </Field>
        <Field label={t("measurement.unitLabel")}>
          <TextInput data-testid={`${testId}-unit`} value={m.unit ?? ""} placeholder={t("measurement.unitPlaceholder")} onChange={(e) => put({ ...m, unit: e.target.value })} onBlur={onBlur} />
        </Field>
        <Field label={t("measurement.descriptionLabel")}>
          <TextArea value={m.description ?? ""} placeholder={t("measurement.descriptionPlaceholder")} onChange={(e) => put({ ...m, description: e.target.value })} onBlur={onBlur} />
        </Field>
        <Validators label={t("measurement.validatorsLabel")} list={m.validators ?? []} operators={ALL_OPERATORS} onBlur={onBlur} onChange={(validators) => put({ ...m, validators })} testId={testId} />
        <Aggregations list={m.aggregations ?? []} onChange={(aggregations) => put({ ...m, aggregations })} onBlur={onBlur} t={t} testId={testId} />
        <div className="flex flex-col gap-2">
          <span className="text-sm font-medium">{t("mdm.sectionLabel")}</span>
          {!m.x_axis && axes.length === 0 ? (
            <button type="button" className={`${buttonClass} self-start`} data-testid={`${testId}-add-axis`} onClick={() => put({ ...m, x_axis: m.x_axis ?? ({} as AxisSpec), y_axis: [{} as AxisSpec] })}>
              <Plus aria-hidden />
              {t("mdm.yAxis.addButton")}
            </button>
          ) : (
            <>
              <span className="text-xs font-medium text-muted-foreground">{t("mdm.xAxis.label")}</span>
              <div className="grid grid-cols-2 gap-2">
                <Field label={t("mdm.yAxis.unitLabel")}>
                  <TextInput value={m.x_axis?.unit ?? ""} placeholder={t("mdm.xAxis.unitPlaceholder")} onChange={(e) => put({ ...m, x_axis: tidy({ ...(m.x_axis ?? ({} as AxisSpec)), unit: e.target.value }, ["unit", "description"], []) })} onBlur={onBlur} />
                </Field>
                <Field label={t("mdm.yAxis.descriptionLabel")}>
                  <TextInput value={m.x_axis?.description ?? ""} placeholder={t("mdm.xAxis.descriptionPlaceholder")} onChange={(e) => put({ ...m, x_axis: tidy({ ...(m.x_axis ?? ({} as AxisSpec)), description: e.target.value }, ["unit", "description"], []) })} onBlur={onBlur} />
                </Field>
              </div>
              <ListHead label={t("mdm.yAxis.label")} onAdd={() => put({ ...m, y_axis: [...axes, {} as AxisSpec] })} testId={`${testId}-add-y`} />
              {axes.map((axis, i) => (
                <YAxisEditor
                  key={i}
                  axis={axis}
                  index={i}
                  t={t}
                  onBlur={onBlur}
                  testId={`${testId}-y-${i}`}
                  onChange={(a) => put({ ...m, y_axis: axes.map((x, j) => (j === i ? a : x)) })}
                  onDelete={() => {
                    const rest = axes.filter((_, j) => j !== i);
                    // The x-axis goes with the last y-axis.
                    if (rest.length === 0) {
                      const { x_axis: _x, y_axis: _y, ...without } = m;
                      put(without as MeasurementSpec);
                    } else put({ ...m, y_axis: rest });
                    onBlur();
                  }}
                />
              ))}
            </>
          )}
        </div>
        <button type="button" className={`${buttonClass} self-start text-destructive`} data-testid={`${testId}-delete`} onClick={onDelete}>
          <Trash2 aria-hidden />
          {t("measurement.deleteButton")}
        </button>
      </Collapsible>
    </div>
  );
}

export function MeasurementConfigEditor({ measurements, onChange, focusKey, addRequest, onSave }: MeasurementConfigEditorProps) {
  const t = useTranslations("StudioPage.components.measurementConfigEditor");
  const tn = useTranslations(NO_MEASUREMENTS);
  const tp = useTranslations(KEY_EXAMPLE);
  const [adding, setAdding] = useState(addRequest > 0);
  const [newName, setNewName] = useState("");
  const { ids, remove } = useItemIds(measurements.length);
  const idOfKey = (key: string | null) => {
    const index = key ? measurements.findIndex((m) => m.key === key) : -1;
    return index < 0 ? undefined : ids[index];
  };
  // Which measurements are open, by item id: typing a key must not fold one.
  const [open, setOpen] = useState<Set<number>>(() => new Set(idOfKey(focusKey) === undefined ? [] : [idOfKey(focusKey)!]));
  const latest = useRef(measurements);
  latest.current = measurements;

  useEffect(() => {
    if (addRequest > 0) setAdding(true);
  }, [addRequest]);

  useEffect(() => {
    const id = idOfKey(focusKey);
    if (id === undefined) return;
    setOpen((s) => new Set([...s, id]));
    const timer = setTimeout(() => document.getElementById(`measurement-${focusKey}`)?.scrollIntoView({ behavior: "smooth", block: "start" }), 100);
    return () => clearTimeout(timer);
  }, [focusKey]);

  const replaceAt = (index: number, m: MeasurementSpec) => {
    const apply = (done: MeasurementSpec) => onChange(latest.current.map((x, j) => (j === index ? done : x)));
    if (m.y_axis?.some((a) => !a.key)) {
      apply(m);
      void completeAxes(m).then(apply);
    } else apply(m);
  };

  const add = async () => {
    if (newName === "" || measurements.some((m) => m.name === newName)) {
      errorToast(t("errors.duplicateName"));
      return;
    }
    let key = "";
    try {
      key = await identifier(newName.trim());
    } catch {
      // Left without a key: the file format derives it from the name.
    }
    onChange([...latest.current, { name: newName, key }]);
    setAdding(false);
    setNewName("");
    onSave();
  };

  const cancel = () => {
    setAdding(false);
    setNewName("");
  };

  return (
    <div className="flex flex-col gap-2" data-testid="measurement-editor">
      {measurements.length === 0 && !adding && (
        <div className="flex flex-col items-center gap-2 rounded-md border border-dashed p-6 text-center">
          <Gauge className="size-6 text-muted-foreground" aria-hidden />
          <div className="text-sm font-medium">{tn("title")}</div>
          <div className="text-xs text-muted-foreground">{tn("description")}</div>
          <button type="button" className={buttonClass} data-testid="measurement-add-empty" onClick={() => setAdding(true)}>
            <Plus aria-hidden />
            {tn("addButton")}
          </button>
        </div>
      )}
      {measurements.map((m, i) => (
        <MeasurementItem
          key={ids[i]}
          m={m}
          index={i}
          all={measurements}
          t={t}
          open={open.has(ids[i])}
          onToggle={() => {
            const id = ids[i];
            setOpen((s) => (s.has(id) ? new Set([...s].filter((x) => x !== id)) : new Set([...s, id])));
          }}
          onChange={(next) => replaceAt(i, next)}
          onDelete={() => {
            remove(i);
            onChange(latest.current.filter((_, j) => j !== i));
            onSave();
          }}
          onBlur={onSave}
        />
      ))}
      {adding && (
        <div className="flex flex-col gap-2 rounded-md border p-3">
          <Field label={t("measurement.measurementNameLabel")}>
            <TextInput
              autoFocus
              data-testid="measurement-new-name"
              value={newName}
              placeholder={tp("placeholder.keyExample")}
              onChange={(e) => setNewName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") (e.preventDefault(), void add());
                if (e.key === "Escape") (e.preventDefault(), e.stopPropagation(), cancel());
              }}
            />
          </Field>
          <div className="flex gap-2">
            <button type="button" className={buttonClass} data-testid="measurement-new-add" onClick={() => void add()}>
              {t("addButton")}
            </button>
            <button type="button" className={buttonClass} onClick={cancel}>
              {t("cancelButton")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
