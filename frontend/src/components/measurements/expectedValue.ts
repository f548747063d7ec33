// The validator's expected value: one text field read as null, a boolean, a
// list, a number or a text.

import type { ValidatorExpectedValue } from "../../bindings";

const readsAsNumber = (text: string) => text.trim() !== "" && Number.isFinite(Number(text));

export function parseExpectedValue(text: string): ValidatorExpectedValue {
  if (text === "") return null;
  if (text === "true") return true;
  if (text === "false") return false;
  if (text.startsWith("[") && text.endsWith("]") && text.length >= 2) {
    const inside = text.slice(1, -1).trim();
    if (inside === "") return [];
    const pieces = inside.split(",").map((p) => p.trim());
    if (pieces.every((p) => p !== "" && readsAsNumber(p))) return pieces.map(Number);
    return pieces;
  }
  if (text.endsWith(".") || text === "-" || text === "-." || !readsAsNumber(text)) return text;
  // Number("0x10"), Number("Infinity") and the like are not numbers a user
  // types; only plain decimal notation becomes a number.
  if (!/^\s*-?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?\s*$/.test(text)) return text;
  return Number(text);
}

// The text shown for a stored value; objects and mixed lists that the file
// may hold are shown as JSON text.
export function formatExpectedValue(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (Array.isArray(value)) {
    if (value.every((v) => typeof v === "number" || typeof v === "string")) return `[${value.join(", ")}]`;
    return JSON.stringify(value);
  }
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

export type ExpectedValueWarning = "boolean" | "stringBool" | null;

export function expectedValueWarning(value: unknown): ExpectedValueWarning {
  if (typeof value === "boolean") return "boolean";
  if (value === "True" || value === "False") return "stringBool";
  return null;
}

// The legend a y-axis gets from a typed key: supply_voltage gives
// "Supply Voltage".
export function legendFromKey(key: string): string {
  return key
    .trim()
    .split("_")
    .filter((p) => p !== "")
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(" ");
}
