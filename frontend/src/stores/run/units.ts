// The run store's record of a slot's unit, made from what identified it: the
// back end's automatic identification, or the operator's answer.

import type { UnitInputAutoEvent } from "../../bindings";
import type { UnitInput } from "./types";

const SUB_UNIT = "sub_unit:";

type Identifiers = { serial_number?: string | null; part_number?: string | null; revision_number?: string | null; batch_number?: string | null };

const complete = (ids: Identifiers, sub_units: Record<string, string> | null): UnitInput => ({
  status: "complete",
  outcome: "pass",
  serial_number: ids.serial_number ?? null,
  part_number: ids.part_number ?? null,
  revision_number: ids.revision_number ?? null,
  batch_number: ids.batch_number ?? null,
  sub_units,
});

// An automatic identification; blank sub-unit serials are left out, and no
// sub-unit map at all stays none.
export function unitOfAutoEvent(payload: UnitInputAutoEvent): UnitInput {
  const subs = Object.fromEntries(Object.entries(payload.sub_units ?? {}).filter(([, v]) => typeof v === "string" && v !== ""));
  return complete(payload, payload.sub_units ? subs : null);
}

// The operator's answer, as sent: sub-unit serials under "sub_unit:" keys.
export function unitOfAnswer(data: Record<string, string>): UnitInput {
  const subs = Object.fromEntries(Object.entries(data).filter(([k]) => k.startsWith(SUB_UNIT)).map(([k, v]) => [k.slice(SUB_UNIT.length), v]));
  return complete(data, Object.keys(subs).length > 0 ? subs : null);
}
