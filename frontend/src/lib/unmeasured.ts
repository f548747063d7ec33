// A declared limit the phase never measured. The back end lists it in the
// attempt with no value (the bare "Null" of a report, null once unwrapped)
// and every validator UNSET (no aggregations), and fails the attempt for it; wherever results
// are shown or sent it reads as not measured and failed.

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

const isNull = (v: unknown) => v === null || v === "Null" || (isObj(v) && Object.keys(v).length === 1 && "Null" in v);

export function isUnmeasured(m: { value?: unknown; validators?: unknown; aggregations?: unknown }): boolean {
  if (!isNull(m.value) || !Array.isArray(m.validators) || m.validators.length === 0) return false;
  if (Array.isArray(m.aggregations) && m.aggregations.length > 0) return false;
  return m.validators.every((v) => isObj(v) && typeof v.outcome === "string" && v.outcome.toUpperCase() === "UNSET");
}
