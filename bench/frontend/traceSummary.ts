// A summary of a browser trace's main-thread work, for the benchmarks that
// print where an interaction's time went.

export const TRACE_CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline.stack", "disabled-by-default-devtools.timeline.invalidationTracking"];

// The main thread's work in a trace: the total of each kind of event (the
// outermost ones only), and the forced layouts with the functions that
// asked for them.
export function traceSummary(buffer: Buffer): string[] {
  const events = (JSON.parse(buffer.toString("utf8")) as { traceEvents: any[] }).traceEvents;
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const onMain = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === "X" && typeof e.dur === "number");
  onMain.sort((a, b) => a.ts - b.ts);
  const totals = new Map<string, number>();
  let end = -1;
  for (const e of onMain) {
    if (e.ts < end) continue;
    end = e.ts + e.dur;
    const name = e.name === "FunctionCall" ? `FunctionCall ${e.args?.data?.functionName ?? ""} ${String(e.args?.data?.url ?? "").split("/").pop()}` : e.name === "EventDispatch" ? `EventDispatch ${e.args?.data?.type}` : e.name;
    totals.set(name, (totals.get(name) ?? 0) + e.dur / 1000);
  }
  const layouts = onMain
    .filter((e) => e.name === "Layout" || e.name === "UpdateLayoutTree")
    .map((e) => {
      const stack = (e.args?.beginData?.stackTrace ?? e.args?.data?.stackTrace ?? []) as { functionName: string; url: string; lineNumber: number }[];
      return `${(e.dur / 1000).toFixed(1)} ms ${e.name}${e.name === "Layout" ? ` (${e.args?.beginData?.dirtyObjects ?? "?"} of ${e.args?.beginData?.totalObjects ?? "?"} objects)` : ` (${e.args?.elementCount ?? "?"} elements)`} ${stack
        .slice(0, 3)
        .map((f) => `${f.functionName || "(anonymous)"}@${f.url.split("/").pop()}:${f.lineNumber}`)
        .join(" < ")}`;
    })
    .sort((a, b) => parseFloat(b) - parseFloat(a));
  const reasons = new Map<string, number>();
  for (const e of events) {
    if (!/InvalidationTracking/.test(e.name)) continue;
    const d = e.args?.data ?? {};
    const key = `${e.name} ${d.reason ?? ""} ${d.nodeName ?? ""} ${(d.invalidationList ?? []).map((i: any) => JSON.stringify(i)).join(",").slice(0, 120)} ${d.changedAttribute ?? ""} ${d.changedClass ?? ""} ${d.changedId ?? ""}`;
    reasons.set(key, (reasons.get(key) ?? 0) + 1);
  }
  return [
    "invalidations:",
    ...[...reasons.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, n]) => `${n}x ${k}`),
    ...[...totals.entries()].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([name, ms]) => `${ms.toFixed(1)} ms ${name}`),
    "largest layouts:",
    ...layouts.slice(0, 12),
  ];
}
