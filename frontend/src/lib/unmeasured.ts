// A declared limit the phase never measured. The back end lists it in the
// attempt with no value (the bare "Null" of a report, null once unwrapped)
// and every validator UNSET (no aggregations), and fails the attempt for it; wherever results
// are shown or sent it reads as not measured and failed.
//
// A limit that could not judge the reading the phase did set (a text or
// None against numbers, a number against a pattern, a bound that is not a
// finite number, a pattern that does not compile) keeps UNSET too, on a
// measurement that is not unmeasured; the back end fails the attempt for it
// as well, and wherever results are shown or sent it reads as not judged
// and failed.

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

const isNull = (v: unknown) => v === null || v === "Null" || (isObj(v) && Object.keys(v).length === 1 && "Null" in v);

// Whether a validator (of a measurement, an axis or an aggregation) reads UNSET.
export const isUnsetValidator = (v: unknown): boolean => isObj(v) && typeof v.outcome === "string" && v.outcome.toUpperCase() === "UNSET";

type Judged = { value?: unknown; validators?: unknown; aggregations?: unknown };

export function isUnmeasured(m: Judged): boolean {
  if (!isNull(m.value) || !Array.isArray(m.validators) || m.validators.length === 0) return false;
  if (Array.isArray(m.aggregations) && m.aggregations.length > 0) return false;
  return m.validators.every(isUnsetValidator);
}

// A measured value that one of the measurement's own validators could not
// judge (those of its axes and aggregations do not count).
export function isUnjudged(m: Judged): boolean {
  return Array.isArray(m.validators) && m.validators.some(isUnsetValidator) && !isUnmeasured(m);
}
