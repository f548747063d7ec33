// What the unit row shows: each slot's state, the row's badge, and a
// complete unit's information rows.

import type { UnitConfig } from "../../bindings";
import type { UnitInput } from "../../stores/runtimeStore";
import type { Translate } from "./unitFields";

// A slot's state for its tab icon and badge: pending until asked, running
// while the operator is asked, then the unit's outcome.
export const slotStatus = (u: UnitInput | undefined): string => (!u || u.status === "pending" ? "pending" : u.status === "prompting" ? "running" : u.outcome);

// The row's single badge (one slot, or the slots taken together): running
// while any slot is asked, the first slot's once all are complete, else
// pending.
export function overallStatus(slots: string[], units: Record<string, UnitInput>): string {
  if (slots.some((k) => units[k]?.status === "prompting")) return "running";
  if (slots.every((k) => units[k]?.status === "complete")) return slotStatus(units[slots[0]!]);
  return "pending";
}

// The key a sub-unit's serial is stored under: its key, else its label made
// into one.
const subUnitKey = (s: { key?: string | null; label: string }) => s.key || s.label.toLowerCase().replace(/[^a-z0-9]+/g, "_");

// A complete unit's label and value pairs: serial number first, the other
// identifiers it has, then its sub-units under their labels (the key when
// the procedure names none).
export function unitInfoRows(unit: UnitInput, procedureUnit: UnitConfig | null, t: Translate): [string, string][] {
  const rows: [string, string][] = [];
  if (unit.serial_number) rows.push([t("label.serialNumber"), unit.serial_number]);
  if (unit.part_number) rows.push([t("label.partNumber"), unit.part_number]);
  if (unit.revision_number) rows.push([t("label.revisionNumber"), unit.revision_number]);
  if (unit.batch_number) rows.push([t("label.batchNumber"), unit.batch_number]);
  for (const [key, serial] of Object.entries(unit.sub_units ?? {})) {
    rows.push([procedureUnit?.sub_units?.find((s) => subUnitKey(s) === key)?.label ?? key, serial]);
  }
  return rows;
}
