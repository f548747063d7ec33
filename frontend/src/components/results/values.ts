// What the result tables show of a measurement: its value's kind, the
// outcome its validators give, the validator chips and summaries, the
// compact number form and the rows of a multi-dimensional chart. Pure
// functions; the components around them only draw.

import type { AggregationSpec, AxisSpec, ValidatorSpec } from "../../bindings";
import { isUnjudged, isUnmeasured, isUnsetValidator } from "../../lib/unmeasured";

export type ValueType = "empty" | "boolean" | "numeric" | "string" | "json" | "multi-dimensional";
export type Outcome = "PASS" | "FAIL" | "UNSET";

// A measured value as the result tables hold it: the back end's tagged form
// taken off (see unwrapValue).
export type MultiDimValue = { x_axis?: AxisSpec | null; y_axis?: AxisSpec[] | null; title?: string | null };

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

const TAGS = ["Null", "Boolean", "Numeric", "String", "Array", "MultiDimensional", "Object"] as const;

// The back end's tagged value ({"Numeric": 2.5}) to the value itself. A null
// value comes as the bare text "Null" (a value of its own, never a text
// measurement, which is tagged "String"): it is empty too.
export function unwrapValue(value: unknown): unknown {
  if (value === "Null") return null;
  if (isObj(value)) {
    const keys = Object.keys(value);
    if (keys.length === 1 && (TAGS as readonly string[]).includes(keys[0]!)) return keys[0] === "Null" ? null : value[keys[0]!];
  }
  return value;
}

export function valueType(value: unknown): ValueType {
  if (value === null || value === undefined) return "empty";
  if (isObj(value)) {
    const keys = Object.keys(value);
    if (keys.length === 1) {
      switch (keys[0]) {
        case "Null":
          return "empty";
        case "Boolean":
          return "boolean";
        case "Numeric":
          return "numeric";
        case "String":
          return "string";
        case "Array":
        case "Object":
          return "json";
        case "MultiDimensional":
          return "multi-dimensional";
      }
    }
    if ("x_axis" in value && "y_axis" in value) return "multi-dimensional";
    return "json";
  }
  if (Array.isArray(value)) return "json";
  if (typeof value === "boolean") return "boolean";
  if (typeof value === "number") return "numeric";
  if (typeof value === "string") return "string";
  return "json";
}

// The multi-dimensional value inside a value of that type.
export function multiDimOf(value: unknown): MultiDimValue | null {
  if (!isObj(value)) return null;
  const inner = Object.keys(value).length === 1 && isObj(value.MultiDimensional) ? value.MultiDimensional : value;
  return "x_axis" in inner || "y_axis" in inner ? (inner as MultiDimValue) : null;
}

const outcomeOf = (v: { outcome?: string | null }): Outcome => (v.outcome === "PASS" || v.outcome === "FAIL" ? v.outcome : "UNSET");

export function combinedOutcome(validators: readonly { outcome?: string | null }[] | null | undefined): Outcome {
  const list = validators ?? [];
  if (list.some((v) => outcomeOf(v) === "FAIL")) return "FAIL";
  if (list.length > 0 && list.every((v) => outcomeOf(v) === "PASS")) return "PASS";
  return "UNSET";
}

const axisValidators = (axis: AxisSpec | null | undefined): ValidatorSpec[] => [
  ...(axis?.validators ?? []),
  ...(axis?.aggregations ?? []).flatMap((a) => a.validators ?? []),
];

export const axisOutcome = (axis: AxisSpec | null | undefined): Outcome => combinedOutcome(axisValidators(axis));

// FAIL for a limit never measured (isUnmeasured) or one that could not
// judge the value (isUnjudged); else what the validators give (of the axes
// for a multi-dimensional value).
export function measurementOutcome(m: { value: unknown; validators?: ValidatorSpec[] | null; aggregations?: unknown }): Outcome {
  if (isUnmeasured(m) || isUnjudged(m)) return "FAIL";
  if (valueType(m.value) === "multi-dimensional") {
    const md = multiDimOf(m.value);
    return combinedOutcome([...axisValidators(md?.x_axis), ...(md?.y_axis ?? []).flatMap(axisValidators)]);
  }
  return combinedOutcome(m.validators);
}

// ---- numbers ----------------------------------------------------------------

function decimals(n: number): number {
  const text = String(Math.abs(n));
  const [mantissa, exponent] = text.split("e");
  const places = (mantissa!.split(".")[1] ?? "").length;
  return Math.max(0, places - Number(exponent ?? 0));
}

export type NumberText = { text: string; cut: boolean };

// The compact form with `digits` significant digits; `cut` when digits were
// dropped (the "…" marker and the full number on hover).
export function formatNumber(n: number, digits = 4): NumberText {
  if (n === 0) return { text: "0", cut: false };
  if (!Number.isFinite(n)) return { text: String(n), cut: false };
  if (decimals(n) <= 3) return { text: String(n), cut: false };
  const magnitude = Math.abs(n);
  const text = magnitude < 0.001 || magnitude >= 10000 ? n.toExponential(digits - 1) : n.toFixed(3);
  return { text, cut: true };
}

// ---- validator chips ----------------------------------------------------------

export type ChipPart = { text: string; failed: boolean };
// `notJudged`: a limit of the chip could not judge the measured value.
export type Chip = { parts: ChipPart[]; notJudged: boolean };

function patternMatches(x: unknown, v: unknown): boolean {
  if (typeof x !== "string" || typeof v !== "string") return false;
  try {
    return new RegExp(v).test(x);
  } catch {
    return false;
  }
}

// Whether the comparison failed for the value x.
export function comparisonFailed(validator: ValidatorSpec, x: unknown): boolean {
  const v = validator.expected_value;
  const numbers = typeof x === "number" && typeof v === "number";
  switch (validator.operator) {
    case ">":
      return numbers && x <= v;
    case ">=":
      return numbers && x < v;
    case "<":
      return numbers && x >= v;
    case "<=":
      return numbers && x > v;
    case "==":
      return JSON.stringify(x) !== JSON.stringify(v);
    case "!=":
      return JSON.stringify(x) === JSON.stringify(v);
    case "matches":
      return !patternMatches(x, v);
    default:
      return outcomeOf(validator) === "FAIL";
  }
}

export function expectedText(v: unknown): string {
  if (v === null || v === undefined) return "null";
  if (typeof v === "boolean") return v ? "True" : "False";
  if (typeof v === "string") return `"${v}"`;
  if (Array.isArray(v)) return `[${v.map(expectedText).join(", ")}]`;
  return String(v);
}

// A bound as a number chip writes it; a text (which no number compares
// with) in quotes.
const numText = (v: unknown) => (v === null || v === undefined ? "" : typeof v === "string" ? expectedText(v) : String(v));

// The sign a bound is drawn with, its value on the left of "x" for a lower
// bound: inclusive bounds keep their "=".
const boundSign = (v: ValidatorSpec) => (v.operator === ">=" || v.operator === "<=" ? "<=" : "<");
const isLower = (v: ValidatorSpec) => v.operator === ">" || v.operator === ">=";
const isUpper = (v: ValidatorSpec) => v.operator === "<" || v.operator === "<=";

// The chips of a measurement's validators; parts of a failed comparison are
// marked only when the measurement did not pass. For a value the phase
// `measured`, a limit left UNSET could not judge it: its part is marked and
// its chip not judged (a limit never measured, or a measurement not sent,
// is neither).
export function validatorChips(validators: ValidatorSpec[] | null | undefined, value: unknown, passed: boolean, measured = false): Chip[] {
  const list = validators ?? [];
  const unjudged = (v: ValidatorSpec) => measured && isUnsetValidator(v);
  const mark = (v: ValidatorSpec) => unjudged(v) || (!passed && comparisonFailed(v, value));
  const chip = (parts: ChipPart[], ...of: ValidatorSpec[]): Chip => ({ parts, notJudged: of.some(unjudged) });
  const other = (v: ValidatorSpec): Chip =>
    v.expression
      ? chip([{ text: v.expression, failed: unjudged(v) || (!passed && outcomeOf(v) === "FAIL") }], v)
      : chip(
          [
            { text: "x", failed: false },
            { text: v.operator ?? "??", failed: false },
            { text: expectedText(v.expected_value), failed: mark(v) },
          ],
          v,
        );
  if (valueType(value) === "numeric") {
    const lower = list.filter(isLower);
    const upper = list.filter(isUpper);
    const equal = list.filter((v) => v.operator === "==" || v.operator === "!=");
    const chips: Chip[] = [];
    if (lower.length === 1 && upper.length === 1) {
      const [lo, hi] = [lower[0]!, upper[0]!];
      // Only two inclusive bounds on one value leave that value alone.
      if (JSON.stringify(lo.expected_value) === JSON.stringify(hi.expected_value) && boundSign(lo) === "<=" && boundSign(hi) === "<=") {
        chips.push(chip([{ text: "x ==", failed: false }, { text: numText(lo.expected_value), failed: mark(lo) || mark(hi) }], lo, hi));
      } else {
        chips.push(
          chip(
            [
              { text: numText(lo.expected_value), failed: mark(lo) },
              { text: boundSign(lo), failed: false },
              { text: "x", failed: false },
              { text: boundSign(hi), failed: false },
              { text: numText(hi.expected_value), failed: mark(hi) },
            ],
            lo,
            hi,
          ),
        );
      }
    } else {
      for (const v of lower) chips.push(chip([{ text: numText(v.expected_value), failed: mark(v) }, { text: boundSign(v), failed: false }, { text: "x", failed: false }], v));
      for (const v of upper) chips.push(chip([{ text: "x", failed: false }, { text: boundSign(v), failed: false }, { text: numText(v.expected_value), failed: mark(v) }], v));
    }
    for (const v of equal) chips.push(chip([{ text: "x", failed: false }, { text: v.operator!, failed: false }, { text: numText(v.expected_value), failed: mark(v) }], v));
    // Any other limit (a pattern, an expression, a list) as for other values.
    return [...chips, ...list.filter((v) => !lower.includes(v) && !upper.includes(v) && !equal.includes(v)).map(other)];
  }
  return list.map(other);
}

// One line for a list of validators (aggregations and axes).
export function validatorSummary(validators: ValidatorSpec[] | null | undefined): string {
  const list = validators ?? [];
  if (list.length === 0) return "—";
  const lo = list.find(isLower);
  const hi = list.find(isUpper);
  const one = (v: ValidatorSpec) => `x ${v.operator ?? "=="} ${numText(v.expected_value)}`;
  if (lo && hi) {
    const rest = list.filter((v) => v !== lo && v !== hi).map(one);
    return [`${numText(lo.expected_value)} ${boundSign(lo)} x ${boundSign(hi)} ${numText(hi.expected_value)}`, ...rest].join(" and ");
  }
  return list.map(one).join(" and ");
}

// ---- multi-dimensional chart ----------------------------------------------------

export type AxisLabels = { xAxis: string; ySeries: string };

// An axis's label: legend and unit, else either, else the fallback name.
export function axisLabel(axis: AxisSpec | null | undefined, fallback: string): string {
  const legend = axis?.legend ?? "";
  const unit = axis?.unit ?? "";
  if (legend && unit) return `${legend} (${unit})`;
  return legend || unit || fallback;
}

export type Series = { name: string; data: unknown[] };

export function chartSeries(md: MultiDimValue, labels: AxisLabels): { label: string; data: unknown[] }[] {
  const axes = [md.x_axis ?? null, ...(md.y_axis ?? [])];
  return axes.map((axis, i) => ({
    label: axisLabel(axis, i === 0 ? labels.xAxis : `${labels.ySeries} ${i}`),
    data: Array.isArray(axis?.data) ? axis.data : [],
  }));
}

// A label seen before gets " (2)", " (3)"...; an empty one "Serie" and its
// number.
export function uniqueNames(labels: string[]): string[] {
  const seen = new Map<string, number>();
  const taken = new Set<string>();
  return labels.map((label, i) => {
    let name = label === "" ? `Serie${i + 1}` : label;
    const count = (seen.get(name) ?? 0) + 1;
    seen.set(name, count);
    if (count > 1) name = `${name} (${count})`;
    while (taken.has(name)) name = `${name} (${count})`;
    taken.add(name);
    return name;
  });
}

export type ChartValue = number | string | null;
export type ChartRow = Record<string, ChartValue>;

function chartValue(v: unknown, yes: string, no: string): ChartValue {
  if (typeof v === "number") return Number.isFinite(v) ? Math.round(v * 100) / 100 : null;
  if (typeof v === "boolean") return v ? yes : no;
  if (typeof v === "string") return v;
  return v === null || v === undefined ? null : JSON.stringify(v);
}

// The chart's rows: one per value of the first series, sorted by it
// (numbers ascending, other values as text, rows without it last).
export function chartRows(series: Series[], yes = "True", no = "False"): ChartRow[] {
  const first = series[0];
  if (!first) return [];
  const rows: ChartRow[] = [];
  for (let i = 0; i < first.data.length; i++) {
    const row: ChartRow = {};
    for (const s of series) if (i < s.data.length) row[s.name] = chartValue(s.data[i], yes, no);
    rows.push(row);
  }
  const key = first.name;
  return rows.sort((a, b) => {
    const x = a[key];
    const y = b[key];
    const xm = x === undefined || x === null;
    const ym = y === undefined || y === null;
    if (xm || ym) return xm === ym ? 0 : xm ? 1 : -1;
    if (typeof x === "number" && typeof y === "number") return x - y;
    return String(x) < String(y) ? -1 : String(x) > String(y) ? 1 : 0;
  });
}

export const CHART_COLORS = ["#0ea5e9", "#f59e0b", "#8b5cf6", "#06b6d4", "#ec4899", "#84cc16", "#d946ef", "#3b82f6", "#10b981"] as const;

// The vertical range of the lines: their smallest and largest number.
export function valueRange(rows: ChartRow[], names: string[]): [number, number] | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (const row of rows) {
    for (const name of names) {
      const v = row[name];
      if (typeof v === "number") {
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  }
  return lo <= hi ? [lo, hi] : null;
}

export type Aggregation = AggregationSpec;
