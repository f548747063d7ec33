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

type ProfileNode = { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; children?: number[] };
export type CpuProfile = { nodes: ProfileNode[]; samples?: number[]; timeDeltas?: number[] };

const frameName = (n: ProfileNode) => `${n.callFrame.functionName || "(anonymous)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber + 1}`;

// The functions of a sampling profile that took the most time: their own
// (self) time, and with `total` the time with everything they called.
export function topSelf(profile: CpuProfile, count: number, total = false): string[] {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map<number, number>();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const time = new Map<string, number>();
  const samples = profile.samples ?? [];
  const deltas = profile.timeDeltas ?? [];
  for (let i = 0; i < samples.length; i++) {
    const ms = (deltas[i] ?? 0) / 1000;
    if (!total) {
      const name = frameName(byId.get(samples[i]!)!);
      time.set(name, (time.get(name) ?? 0) + ms);
      continue;
    }
    // Each function once a sample, however deep it recurses.
    const seen = new Set<string>();
    for (let id: number | undefined = samples[i]; id !== undefined; id = parent.get(id)) {
      const name = frameName(byId.get(id)!);
      if (seen.has(name)) continue;
      seen.add(name);
      time.set(name, (time.get(name) ?? 0) + ms);
    }
  }
  return [...time.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, ms]) => `${ms.toFixed(1)} ms ${name}`);
}

// The sampling profile in a trace taken with PROFILE_CATEGORIES, from the
// renderers (it survives loads, which a profiler session does not); with
// `from` and `to`, only the samples between the page's performance marks of
// those names.
export const PROFILE_CATEGORIES = [...TRACE_CATEGORIES, "disabled-by-default-v8.cpu_profiler", "blink.user_timing"];

export function traceProfile(buffer: Buffer, from?: string, to?: string): CpuProfile {
  const events = (JSON.parse(buffer.toString("utf8")) as { traceEvents: any[] }).traceEvents;
  const markAt = (name: string | undefined, fallback: number) => events.find((e) => e.name === name && e.cat?.includes("blink.user_timing"))?.ts ?? fallback;
  const start = markAt(from, -Infinity);
  const end = markAt(to, Infinity);
  const byId = new Map<number, ProfileNode>();
  const samples: number[] = [];
  const timeDeltas: number[] = [];
  const renderers = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => e.pid));
  // Each profile's clock: its start, then the sum of its deltas.
  const clock = new Map<string, number>();
  for (const e of events) if (e.name === "Profile") clock.set(`${e.pid}:${e.id}`, e.args?.data?.startTime ?? 0);
  for (const e of events) {
    if (e.name !== "ProfileChunk" || !renderers.has(e.pid)) continue;
    const chunk = e.args?.data ?? {};
    // Chunks of several profiles share node ids: the pid keeps them apart.
    const key = (id: number) => id + e.pid * 1e6;
    for (const n of chunk.cpuProfile?.nodes ?? []) {
      if (byId.has(key(n.id))) continue;
      const node: ProfileNode = { id: key(n.id), callFrame: { functionName: n.callFrame.functionName, url: n.callFrame.url ?? "", lineNumber: n.callFrame.lineNumber ?? 0 } };
      byId.set(node.id, node);
      const parent = n.parent === undefined ? undefined : byId.get(key(n.parent));
      if (parent) (parent.children ??= []).push(node.id);
    }
    const profile = `${e.pid}:${e.id}`;
    let at = clock.get(profile) ?? 0;
    const deltas: number[] = chunk.timeDeltas ?? [];
    (chunk.cpuProfile?.samples ?? []).forEach((s: number, i: number) => {
      at += deltas[i] ?? 0;
      if (at < start || at > end) return;
      samples.push(key(s));
      timeDeltas.push(deltas[i] ?? 0);
    });
    clock.set(profile, at);
  }
  return { nodes: [...byId.values()], samples, timeDeltas };
}
