// Whether a sheet's working copy still holds what it held when last taken
// or written: plain data compared by value, key order aside, a key whose
// value is undefined counting as absent (the file leaves both out).

export function sameCopy(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const list = b as unknown[];
    return a.length === list.length && a.every((item, i) => sameCopy(item, list[i]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = (o: Record<string, unknown>) => Object.keys(o).filter((k) => o[k] !== undefined);
  const own = keys(left);
  return own.length === keys(right).length && own.every((k) => Object.hasOwn(right, k) && sameCopy(left[k], right[k]));
}
