// What an operator form shows and answers: the default value of each
// component, the value it shows, the value stored for an entry, and the
// answer sent back with its bound measurements and unit fields.

import type { ComponentType, ProcedureUiComponent, UiComponent, UiResponseValue } from "../../bindings";

export const DISPLAY_TYPES: readonly string[] = ["progress", "text", "image", "artificial_horizon"];
export const LIST_TYPES: readonly string[] = ["checklist", "multiselect", "image_checklist"];
const CHOICE_TYPES: readonly string[] = ["radio", "select", "image_choice"];

export const isDisplayOnly = (c: Pick<UiComponent, "type">) => DISPLAY_TYPES.includes(c.type);
export const isListType = (c: Pick<UiComponent, "type">) => LIST_TYPES.includes(c.type);
export const isChoiceType = (c: Pick<UiComponent, "type">) => CHOICE_TYPES.includes(c.type);

// A component as a form draws it: `required` is false unless set, and
// `is_input` follows the type when absent (components added by an update
// may carry neither).
export type FormComponent = Omit<UiComponent, "required" | "is_input" | "trim"> & { required?: boolean; is_input?: boolean; trim?: boolean };
export const isRequired = (c: FormComponent) => c.required === true;

export type ShownValue = string | number | boolean | string[];

// A comma-separated text (or a list) read as a list; the empty text is the
// empty list. The default selection of a multiselect or checklist is read so.
export function readSelection(value: unknown): string[] {
  if (Array.isArray(value)) return value.map(String);
  if (typeof value !== "string") return [];
  return value
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
}
export const splitList = readSelection;

const isSet = (v: unknown) => v !== undefined && v !== null;

// The options a choice offers: those with a value that is not blank.
export function valuedOptions(c: FormComponent) {
  return (c.options ?? []).filter((o) => typeof o.value === "string" && o.value.trim() !== "");
}

export function defaultValue(c: FormComponent): ShownValue {
  for (const v of [c.value, c.default_value]) {
    if (!isSet(v)) continue;
    return isListType(c) ? splitList(v) : (v as ShownValue);
  }
  switch (c.type as ComponentType) {
    case "checklist":
    case "multiselect":
    case "image_checklist":
      return [];
    case "switch":
      return isRequired(c) ? false : "";
    case "artificial_horizon":
      return JSON.stringify({ roll: 0, pitch: 0 });
    default:
      return "";
  }
}

// What a component shows: display-only ones their default value (so that
// set-value updates show at once), input ones what the operator entered,
// else their default value.
export function shownValue(c: FormComponent, entered: Record<string, unknown> | undefined): ShownValue {
  if (isDisplayOnly(c)) return defaultValue(c);
  const v = entered?.[c.key];
  if (v === undefined) return defaultValue(c);
  return isListType(c) ? splitList(v) : (v as ShownValue);
}

// What a component of a form that was never answered shows: nothing chosen
// or entered (display-only components still show their own value).
export function unansweredValue(c: FormComponent): ShownValue {
  if (isDisplayOnly(c)) return defaultValue(c);
  return isListType(c) ? [] : "";
}

// An entered value as the run store keeps it: a list as its items joined
// with ","; booleans and numbers as they are; anything else as text.
export function storedValue(value: unknown): string | number | boolean {
  if (Array.isArray(value)) return value.join(",");
  if (typeof value === "boolean" || typeof value === "number") return value;
  if (value === undefined || value === null) return "";
  return String(value);
}

export function typedValue(value: unknown): UiResponseValue {
  if (Array.isArray(value)) return { string_val: value.join(",") };
  if (typeof value === "number") return { number_val: value };
  if (typeof value === "boolean") return { bool_val: value };
  return { string_val: typeof value === "string" ? value : String(value) };
}

// The value a component answers with: what the operator entered, else
// what it shows untouched (its `value`, else its `default_value`, else its
// type's own default: a required switch's off); nothing when it shows
// nothing. A choice nobody made is never answered for the operator: without
// a default, a radio or select shows nothing chosen.
export function answerValue(c: FormComponent, entered: Record<string, unknown> | undefined): unknown {
  const own = entered?.[c.key];
  if (own !== undefined) return own;
  const shown = defaultValue(c);
  if (shown === "" || (Array.isArray(shown) && shown.length === 0)) return undefined;
  return shown;
}

export function readNumber(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isFinite(value) ? value : undefined;
  if (typeof value !== "string" || value.trim() === "") return undefined;
  const n = Number(value);
  return Number.isFinite(n) ? n : undefined;
}

// A bound value converted for its bind: numbers for number fields and
// sliders, a boolean for a switch, lists joined with ",".
function boundValue(c: FormComponent, value: unknown): string | number | boolean | undefined {
  if (c.type === "number_input" || c.type === "slider") return readNumber(value);
  if (c.type === "switch") return value === true || value === "true";
  if (Array.isArray(value)) return value.join(",");
  if (typeof value === "string" || typeof value === "number" || typeof value === "boolean") return value;
  return undefined;
}

export type Answer = {
  values: Record<string, UiResponseValue>;
  boundMeasurements: Record<string, UiResponseValue> | null;
};

// The answer of a form: every input component's value as the form showed
// it, the values bound to measurements, and one "__unit__" entry holding
// the unit fields bound with "unit." (the "sub_units." ones gathered under
// "sub_units").
export function buildAnswer(components: FormComponent[], entered: Record<string, unknown> | undefined): Answer {
  const values: Record<string, UiResponseValue> = {};
  const bound: Record<string, UiResponseValue> = {};
  const unit: Record<string, unknown> = {};
  let unitBound = false;
  for (const c of components) {
    const value = answerValue(c, entered);
    if (value === undefined) continue;
    if (!isDisplayOnly(c)) values[c.key] = typedValue(value);
    const bind = typeof c.bind === "string" ? c.bind : "";
    if (bind === "") continue;
    const converted = boundValue(c, value);
    if (converted === undefined) continue;
    if (bind.startsWith("unit.")) {
      const field = bind.slice("unit.".length);
      if (field.startsWith("sub_units.")) {
        const subUnits = (unit.sub_units ??= {}) as Record<string, unknown>;
        subUnits[field.slice("sub_units.".length)] = converted;
      } else {
        unit[field] = converted;
      }
      unitBound = true;
    } else {
      const name = bind.startsWith("measurement.") ? bind.slice("measurement.".length) : bind.startsWith("measurements.") ? bind.slice("measurements.".length) : null;
      if (name !== null) bound[name] = typedValue(converted);
    }
  }
  if (unitBound) bound.__unit__ = { string_val: JSON.stringify(unit) };
  return { values, boundMeasurements: Object.keys(bound).length > 0 ? bound : null };
}

// Decimals written in a step ("0.25" has 2, "1e-7" has 7).
export function decimalsOf(step: number | null | undefined): number {
  if (typeof step !== "number" || !Number.isFinite(step)) return 0;
  const text = String(Math.abs(step));
  const exp = /e-(\d+)$/.exec(text);
  if (exp) return Number(exp[1]) + (text.split("e")[0]!.split(".")[1]?.length ?? 0);
  return text.split(".")[1]?.length ?? 0;
}

// A number with at least `decimals` decimals.
export function withDecimals(n: number, decimals: number): string {
  const plain = String(n);
  return decimalsOf(n) >= decimals ? plain : n.toFixed(decimals);
}

// The bounds of a range, in order (given the wrong way round they are
// swapped).
export function orderedBounds(min: number | null | undefined, max: number | null | undefined): [number | undefined, number | undefined] {
  const lo = typeof min === "number" ? min : undefined;
  const hi = typeof max === "number" ? max : undefined;
  if (lo !== undefined && hi !== undefined && lo > hi) return [hi, lo];
  return [lo, hi];
}

// A phase's declared components as its forms draw them.
export function declaredComponents(phase: { ui?: { components?: ProcedureUiComponent[] | null } | null }): FormComponent[] {
  return (phase.ui?.components ?? []).map((c) => ({ ...c, is_input: !isDisplayOnly(c) }) as FormComponent);
}
