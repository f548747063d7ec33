// Whether a failure of a dashboard call is the network's (no answer at all,
// or the request was aborted) rather than the dashboard's.

export function isNetworkError(error: unknown, seen: Set<unknown> = new Set()): boolean {
  if (error === null || typeof error !== "object" || seen.has(error)) return false;
  seen.add(error);
  if (error instanceof TypeError) return true;
  if ((error as { name?: unknown }).name === "AbortError") return true;
  const cause = (error as { cause?: unknown }).cause;
  if (cause !== undefined && isNetworkError(cause, seen)) return true;
  // A client error without an answer: no data and no status.
  return "data" in error && (error as { data?: unknown }).data === undefined && !("status" in error);
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

// The serial number of a sub-unit the dashboard does not know, as its
// refusal of a run names it ("Unit not found: SN-7"), else null.
export function subUnitSerial(message: string): string | null {
  return /Unit not found: (\S+)/.exec(message)?.[1] ?? null;
}
