// The rules of the editor's shared fields, apart from their rendering.

export const KEY_PATTERN = /^[a-zA-Z_][a-zA-Z0-9_]*$/;

export function isValidKey(text: string): boolean {
  return text === "" || KEY_PATTERN.test(text);
}

export type VersionPart = "patch" | "minor" | "major";

// Raises one part of a three-number version and zeroes the lower ones; any
// other text comes back unchanged. An empty field counts as 0.0.0.
export function bumpVersion(version: string, part: VersionPart): string {
  const text = version === "" ? "0.0.0" : version;
  const m = /^(\d+)\.(\d+)\.(\d+)$/.exec(text);
  if (!m) return version;
  const [major, minor, patch] = [m[1], m[2], m[3]].map((n) => BigInt(n));
  if (part === "major") return `${major + 1n}.0.0`;
  if (part === "minor") return `${major}.${minor + 1n}.0`;
  return `${major}.${minor}.${patch + 1n}`;
}

export const SLOT_NAME_LIMIT = 50;

// A typed slot name: only letters, digits, "_", "-" and white space stay;
// each run of white space becomes "_"; at most 50 characters.
export function cleanSlotName(text: string): string {
  return [...text.replace(/[^\p{L}\p{N}_\s-]/gu, "").replace(/\s+/gu, "_")].slice(0, SLOT_NAME_LIMIT).join("");
}

export const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export const WORKERS_MIN = 1;
export const WORKERS_MAX = 99;

export function clampWorkers(value: number): number {
  return clamp(Math.round(value), WORKERS_MIN, WORKERS_MAX);
}

// Unit lengths take the leading digits of the text; none gives null.
export function leadingDigits(text: string): number | null {
  const m = /^\d+/.exec(text);
  return m ? Number(m[0]) : null;
}

export type DurationUnit = "ms" | "s" | "m" | "h";
export const DURATION_UNITS: DurationUnit[] = ["ms", "s", "m", "h"];
export const UNIT_MS: Record<DurationUnit, number> = { ms: 1, s: 1000, m: 60_000, h: 3_600_000 };

// The unit a duration is shown in: the largest that divides it exactly;
// without a value, seconds.
export function durationUnitOf(ms: number | null | undefined): DurationUnit {
  if (ms === null || ms === undefined) return "s";
  for (const unit of ["h", "m", "s"] as const) if (ms !== 0 && ms % UNIT_MS[unit] === 0) return unit;
  return ms === 0 ? "s" : "ms";
}

export function toMilliseconds(amount: number, unit: DurationUnit): number {
  return Math.round(amount * UNIT_MS[unit]);
}

// Cut from the start: a longer text keeps its last characters behind "…".
export function truncateStart(text: string, limit = 30): string {
  const chars = [...text];
  return chars.length <= limit ? text : `…${chars.slice(chars.length - (limit - 1)).join("")}`;
}

// A size field's text: a number with "px" or "%", else "auto".
export type SizeValue = { auto: true } | { auto: false; amount: string; unit: "px" | "%" };

export function readSize(text: string | null | undefined): SizeValue {
  const m = /^(\d+(?:\.\d+)?)(px|%)$/.exec(text ?? "");
  return m ? { auto: false, amount: m[1], unit: m[2] as "px" | "%" } : { auto: true };
}

// The unit menu of a size field: "auto" toggles between auto and 100 in the
// current unit; a unit item turns auto into 100 of it, or keeps the number.
export function sizeMenuChoice(current: string | null | undefined, lastUnit: "px" | "%", choice: "auto" | "px" | "%"): string {
  const size = readSize(current);
  if (choice === "auto") return size.auto ? `100${lastUnit}` : "auto";
  return size.auto ? `100${choice}` : `${size.amount}${choice}`;
}
