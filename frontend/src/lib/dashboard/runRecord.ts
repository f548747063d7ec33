// A run report (`report.json`, parsed) as the run record `run.create` takes:
// outcome words mapped onto the dashboard's, millisecond times as ISO texts,
// the logs of all phases in one list, tagged measurement values unwrapped and
// what the dashboard cannot take left out. It reads only its arguments.
//
// A value written `undefined` below is sent as such (the wire form notes it
// in `meta`); a field that is "only when ..." is otherwise not in the object.
// A time that does not parse, a missing phase list or a phase without logs
// is refused with an error that names the item.

import { isUnjudged, isUnmeasured } from "../unmeasured";

type Json = unknown;
type Obj = Record<string, Json>;

export type RunOutcome = "PASS" | "FAIL" | "ERROR" | "TIMEOUT" | "ABORTED";
export type PhaseOutcome = "PASS" | "FAIL" | "ERROR" | "SKIP";

export type ConvertedValidator = { outcome: string; operator: Json; expected_value: Json; expression: Json };
export type ConvertedAggregation = { type: Json; outcome: string; value: Json; unit: Json; validators: ConvertedValidator[] | undefined };
export type ConvertedAxis = {
  data: Json[];
  units?: Json;
  description?: Json;
  validators?: ConvertedValidator[];
  aggregations?: ConvertedAggregation[];
};
export type ConvertedMeasurement = {
  name: Json;
  outcome: string;
  x_axis?: ConvertedAxis;
  y_axis?: ConvertedAxis[];
  measured_value?: Json;
  units?: Json;
  docstring?: Json;
  validators?: ConvertedValidator[];
  aggregations?: ConvertedAggregation[];
};
export type ConvertedPhase = {
  name: Json;
  outcome: PhaseOutcome;
  started_at: string;
  ended_at: string;
  docstring: Json;
  measurements: ConvertedMeasurement[];
  retry_count: Json;
};
export type ConvertedLog = { level: string; timestamp: string; message: Json; source_file: "studio_export"; line_number: 0 };
export type RunRecord = {
  outcome: RunOutcome;
  procedure_id: string;
  procedure_version: Json;
  started_at: string;
  ended_at: string;
  serial_number: string;
  part_number: Json;
  revision_number: Json;
  batch_number: Json;
  sub_units: string[] | undefined;
  phases: ConvertedPhase[];
  logs: ConvertedLog[];
};

const OUTCOMES: Record<string, string> = { pass: "PASS", fail: "FAIL", error: "ERROR", skip: "SKIP", timeout: "TIMEOUT", aborted: "ABORTED" };
const LEVELS: Record<string, string> = { DEBUG: "DEBUG", INFO: "INFO", WARNING: "WARNING", WARN: "WARNING", ERROR: "ERROR", CRITICAL: "CRITICAL" };
const TAGS = new Set(["Null", "Boolean", "Numeric", "String", "Array", "MultiDimensional", "Object"]);

const isObject = (v: Json): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const lower = (v: Json) => (typeof v === "string" ? v.toLowerCase() : String(v ?? "").toLowerCase());
const upper = (v: Json) => (typeof v === "string" ? v.toUpperCase() : String(v ?? "").toUpperCase());
const present = (v: Json) => v !== null && v !== undefined && v !== "";
const list = (v: Json): Json[] => (Array.isArray(v) ? v : []);

export function runOutcome(outcome: Json): RunOutcome {
  const mapped = OUTCOMES[lower(outcome)];
  return mapped === undefined || mapped === "SKIP" ? "ERROR" : (mapped as RunOutcome);
}

export function phaseOutcome(outcome: Json): PhaseOutcome {
  const mapped = OUTCOMES[lower(outcome)];
  return mapped === undefined || mapped === "TIMEOUT" || mapped === "ABORTED" ? "ERROR" : (mapped as PhaseOutcome);
}

// Milliseconds since the epoch (plus a duration) as UTC ISO text with
// milliseconds; `what` names the item when it is not a time.
function isoOf(what: string, ms: Json, ...plus: Json[]): string {
  const add = plus.length === 0 ? 0 : plus[0];
  const date = typeof ms === "number" && typeof add === "number" ? new Date(ms + add) : new Date(Number.NaN);
  if (Number.isNaN(date.getTime())) throw new Error(`${what} is not a valid time`);
  return date.toISOString();
}

function isoOfText(what: string, text: Json): string {
  const date = typeof text === "string" ? new Date(text) : new Date(Number.NaN);
  if (Number.isNaN(date.getTime())) throw new Error(`${what} is not a valid time: ${JSON.stringify(text ?? null)}`);
  return date.toISOString();
}

// Numbers, booleans, texts, and lists of numbers only or texts only (an
// empty list among them); anything else is undefined.
export function expectedValue(v: Json): Json {
  if (typeof v === "number" || typeof v === "boolean" || typeof v === "string") return v;
  if (Array.isArray(v) && (v.every((x) => typeof x === "number") || v.every((x) => typeof x === "string"))) return v;
  return undefined;
}

function validator(v: Json): ConvertedValidator {
  const o = isObject(v) ? v : {};
  return {
    outcome: present(o.outcome) ? upper(o.outcome) : "UNSET",
    operator: o.operator ?? undefined,
    expected_value: expectedValue(o.expected_value),
    expression: o.expression ?? undefined,
  };
}

function aggregations(v: Json): ConvertedAggregation[] {
  const out: ConvertedAggregation[] = [];
  for (const a of list(v)) {
    if (!isObject(a) || !present(a.outcome) || a.value === null || a.value === undefined) continue;
    const validators = list(a.validators).map(validator);
    out.push({ type: a.type, outcome: upper(a.outcome), value: a.value, unit: a.unit ?? undefined, validators: validators.length ? validators : undefined });
  }
  return out;
}

// Validators, units and aggregations shared by a measurement and an axis.
function judged(target: { validators?: ConvertedValidator[]; aggregations?: ConvertedAggregation[] }, source: Obj): void {
  const validators = list(source.validators);
  if (validators.length) target.validators = validators.map(validator);
  const kept = aggregations(source.aggregations);
  if (kept.length) target.aggregations = kept;
}

function axis(v: Json): ConvertedAxis {
  const a = isObject(v) ? v : {};
  const out: ConvertedAxis = { data: list(a.data) };
  if (present(a.unit)) out.units = a.unit;
  const description = present(a.description) ? a.description : a.legend;
  if (present(description)) out.description = description;
  judged(out, a);
  return out;
}

// FAIL for a limit never measured or one that could not judge the value
// (isUnjudged); else the first PASS or FAIL of the validators, else of the
// aggregations, else UNSET.
export function measurementOutcome(m: Obj): string {
  if (isUnmeasured(m) || isUnjudged(m)) return "FAIL";
  for (const group of [m.validators, m.aggregations]) {
    for (const item of list(group)) {
      const outcome = isObject(item) ? upper(item.outcome) : "";
      if (outcome === "PASS" || outcome === "FAIL") return outcome;
    }
  }
  return "UNSET";
}

function singleTag(v: Json): string | null {
  if (!isObject(v)) return null;
  const keys = Object.keys(v);
  return keys.length === 1 && TAGS.has(keys[0]) ? keys[0] : null;
}

function measurement(v: Json): ConvertedMeasurement {
  const m = isObject(v) ? v : {};
  const out: ConvertedMeasurement = { name: m.name, outcome: measurementOutcome(m) };
  const value = m.value;
  const tag = singleTag(value);
  if (tag === "MultiDimensional") {
    const md = (value as Obj).MultiDimensional;
    const dims = isObject(md) ? md : {};
    out.x_axis = axis(dims.x_axis);
    out.y_axis = list(dims.y_axis).map(axis);
  } else if (value !== null && value !== undefined && !isUnmeasured(m)) {
    // The bare "Null" is how a report writes a null value, as {"Null": null}.
    out.measured_value = value === "Null" || tag === "Null" ? null : tag === null ? value : (value as Obj)[tag];
  }
  if (present(m.unit)) out.units = m.unit;
  if (present(m.description)) out.docstring = m.description;
  judged(out, m);
  return out;
}

function phaseName(p: Obj, i: number): string {
  return typeof p.name === "string" ? `Phase ${i + 1} ("${p.name}")` : `Phase ${i + 1}`;
}

export function convertReportToRun(report: Json, procedureId: string): RunRecord {
  const r = isObject(report) ? report : {};
  if (!Array.isArray(r.phases)) throw new Error("The report has no phases list");
  const unit = isObject(r.unit) ? r.unit : null;
  const unitField = (key: string) => (unit && present(unit[key]) ? unit[key] : undefined);
  const procedure = isObject(r.procedure) ? r.procedure : {};
  const phases: ConvertedPhase[] = [];
  const logs: ConvertedLog[] = [];
  r.phases.forEach((value, i) => {
    const p = isObject(value) ? value : {};
    const name = phaseName(p, i);
    if (!Array.isArray(p.logs)) throw new Error(`${name} has no logs list`);
    phases.push({
      name: p.name,
      outcome: phaseOutcome(p.outcome),
      started_at: isoOf(`${name}: start_time`, p.start_time),
      ended_at: isoOf(`${name}: start_time + duration_ms`, p.start_time, p.duration_ms),
      docstring: present(p.error) ? p.error : null,
      measurements: list(p.measurements).map(measurement),
      retry_count: p.retry_count,
    });
    p.logs.forEach((entry, j) => {
      const log = isObject(entry) ? entry : {};
      logs.push({
        level: LEVELS[upper(log.level)] ?? "INFO",
        timestamp: isoOfText(`${name}: log ${j + 1}`, log.timestamp),
        message: log.message,
        source_file: "studio_export",
        line_number: 0,
      });
    });
  });
  return {
    outcome: runOutcome(r.outcome),
    procedure_id: procedureId,
    procedure_version: present(procedure.version) ? procedure.version : null,
    started_at: isoOf("The report's timestamp", r.timestamp),
    ended_at: isoOf("The report's timestamp + duration_ms", r.timestamp, r.duration_ms),
    serial_number: unit && present(unit.serial_number) ? String(unit.serial_number) : "",
    part_number: unitField("part_number"),
    revision_number: unitField("revision_number"),
    batch_number: unitField("batch_number"),
    sub_units: unit && isObject(unit.sub_units) ? Object.values(unit.sub_units).map((s) => String(s)) : undefined,
    phases,
    logs,
  };
}
