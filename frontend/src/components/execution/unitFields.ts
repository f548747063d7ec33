// The unit identification form's fields and their checks.

import type { UnitConfig, UnitFieldConfig } from "../../bindings";

export type UnitField = {
  key: string;
  label: string;
  placeholder: string;
  required: boolean;
  min_length: number | null;
  max_length: number | null;
  pattern: string | null;
  default_value: string | null;
  trim: true;
};

export type Translate = (key: string, values?: Record<string, string | number>) => string;

const STANDARD_LABELS: Record<string, string> = {
  serial_number: "label.serialNumber",
  part_number: "label.partNumber",
  revision_number: "label.revisionNumber",
  batch_number: "label.batchNumber",
};

const words = (key: string) =>
  key
    .split("_")
    .filter(Boolean)
    .map((w) => w[0]!.toUpperCase() + w.slice(1))
    .join(" ");

function field(key: string, label: string, required: boolean, config: UnitFieldConfig | null | undefined, t: Translate): UnitField {
  return {
    key,
    label,
    placeholder: config?.placeholder || t("placeholder.enter", { label: label.toLowerCase() }),
    required,
    min_length: config?.min_length ?? null,
    max_length: config?.max_length ?? null,
    pattern: config?.pattern ?? null,
    default_value: config?.default_value ?? null,
    trim: true,
  };
}

export function buildUnitFields(unit: UnitConfig | null | undefined, t: Translate): UnitField[] {
  const label = (key: string) => (STANDARD_LABELS[key] ? t(STANDARD_LABELS[key]!) : words(key));
  const out = [field("serial_number", label("serial_number"), true, unit?.serial_number, t), field("part_number", label("part_number"), true, unit?.part_number, t)];
  if (unit?.revision_number) out.push(field("revision_number", label("revision_number"), false, unit.revision_number, t));
  if (unit?.batch_number) out.push(field("batch_number", label("batch_number"), false, unit.batch_number, t));
  for (const sub of unit?.sub_units ?? []) {
    const key = sub.key || sub.label.toLowerCase().replace(/[^a-z0-9]+/g, "_");
    out.push(field(`sub_unit:${key}`, sub.label || words(key), true, sub.serial_number, t));
  }
  return out;
}

const ALLOWED = /^[A-Za-z0-9_.:+-]*$/;

// A pattern that is not a regular expression counts as absent.
function matches(pattern: string | null, value: string, onInvalid?: () => void): boolean {
  if (!pattern) return true;
  try {
    return new RegExp(pattern).test(value);
  } catch {
    onInvalid?.();
    return true;
  }
}

export function checkWhileTyping(f: UnitField, raw: string, t: Translate): string | null {
  const value = raw.trim();
  const label = f.label || f.key;
  if (value !== "" && !ALLOWED.test(value)) return t("error.forbiddenChars", { label, allowed: t("error.allowedCharacters") });
  if (value !== "" && !matches(f.pattern, value)) return t("error.invalidFormat", { label, pattern: f.pattern! });
  return null;
}

export function checkSubmit(
  fields: UnitField[],
  entered: Record<string, string>,
  t: Translate,
): { errors: Record<string, string>; data: Record<string, string> } {
  const errors: Record<string, string> = {};
  const data: Record<string, string> = {};
  for (const f of fields) {
    const value = (entered[f.key] ?? f.default_value ?? "").trim();
    const label = f.label || f.key;
    if (value === "") {
      if (f.required || f.key === "serial_number" || f.key === "part_number") errors[f.key] = t("error.required", { label });
      continue;
    }
    if (f.min_length !== null && value.length < f.min_length) errors[f.key] = t("error.minLength", { label, min: f.min_length });
    if (f.max_length !== null && value.length > f.max_length) errors[f.key] = t("error.maxLength", { label, max: f.max_length });
    if (!matches(f.pattern, value, () => console.error("Invalid regex pattern:", f.pattern))) {
      errors[f.key] = t("error.invalidFormat", { label, pattern: f.pattern! });
    }
    data[f.key] = value;
  }
  return { errors, data };
}

// The back end's refusal, under every field its text names, else the first.
export function placeServerError(message: string, fields: UnitField[]): Record<string, string> {
  const named = fields.filter((f) => f.label && message.includes(f.label));
  if (named.length > 0) return Object.fromEntries(named.map((f) => [f.key, message]));
  return { [fields[0]?.key ?? "general"]: message };
}

// The next slot tab after a submit: in slot order, wrapping, not yet submitted.
export function nextSlot(slots: string[], submitted: ReadonlySet<string>, current: string): string | null {
  const at = slots.indexOf(current);
  for (let i = 1; i <= slots.length; i++) {
    const slot = slots[(at + i) % slots.length]!;
    if (!submitted.has(slot)) return slot;
  }
  return null;
}

// A unit another slot of this identification was answered with.
export type TakenUnit = { slot: string; serial_number: string | null; sub_units: Record<string, string> | null };

// Two boards never share a serial: a serial of the answer (its own or a
// sub-unit's) that another of its fields holds, or that a slot already
// answered holds, is refused on its field, naming the other field or slot.
export function duplicateSerials(fields: UnitField[], data: Record<string, string>, taken: TakenUnit[], t: Translate): Record<string, string> {
  const serialKeys = fields.filter((f) => f.key === "serial_number" || f.key.startsWith("sub_unit:"));
  const labelOf = (f: UnitField) => f.label || f.key;
  const errors: Record<string, string> = {};
  serialKeys.forEach((f, i) => {
    const serial = data[f.key];
    if (!serial) return;
    const earlier = serialKeys.slice(0, i).find((g) => data[g.key] === serial);
    if (earlier) {
      errors[f.key] = t("error.duplicateSerialInUnit", { label: labelOf(f), serial, other: labelOf(earlier) });
      return;
    }
    const other = taken.find((u) => u.serial_number === serial || Object.values(u.sub_units ?? {}).includes(serial));
    if (other) errors[f.key] = t("error.duplicateSerialInSlot", { label: labelOf(f), serial, slot: other.slot });
  });
  return errors;
}

// The slot an identification shows unless the operator chose one: the
// first in the slots' order not yet submitted.
export function firstOpenSlot(slots: string[], submitted: ReadonlySet<string>): string {
  return slots.find((s) => !submitted.has(s)) ?? slots[0]!;
}
