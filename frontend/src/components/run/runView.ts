// What the run view's rows show, read from the run store's records: the
// badges of a phase row, the figures of its "Execution" block, the lights
// of a plug row and the state of a plug stage row.

import type { ResourceMetrics } from "../../bindings";
import { t, type Values } from "../../i18n/translate";
import type { UiPhase } from "../../stores/procedure/phases";
import { ALL_SLOTS, type JobStats, type PhaseEntry, type PlugCell, type PlugMaps } from "../../stores/runtimeStore";

export const runsOnceForAll = (phase: Pick<UiPhase, "scope" | "stage">) => phase.scope === "all" && phase.stage !== "main";

export type BadgeState = { state: string; retries: number; slot?: string };

// The badges right of a phase's name in run mode.
export function phaseBadges(phase: Pick<UiPhase, "scope" | "stage" | "enabled">, entry: PhaseEntry | undefined, slotKeys: string[]): BadgeState[] {
  if (!phase.enabled) return [{ state: "disabled", retries: 0 }];
  if (!entry || Object.keys(entry.slots).length === 0) return [];
  const retries = (slot: string) => entry.jobStats[slot]?.retry_count ?? 0;
  if (runsOnceForAll(phase)) return [{ state: entry.slots[ALL_SLOTS] ?? "pending", retries: retries(ALL_SLOTS) }];
  if (slotKeys.length === 1) {
    const slot = slotKeys[0]!;
    return [{ state: entry.slots[slot] ?? "pending", retries: retries(slot), slot }];
  }
  const distinct: BadgeState[] = [];
  for (const slot of slotKeys) {
    const state = entry.slots[slot];
    if (state !== undefined && !distinct.some((b) => b.state === state)) distinct.push({ state, retries: 0 });
  }
  return distinct;
}

// The "Execution" block: the left list (duration, next action) and the
// right one (worker, CPU, memory), interleaved; labelled in the language in
// force.
export function executionLines(stats: (Omit<JobStats, "next_action"> & { next_action?: string | null }) | undefined): [string, string][] {
  if (!stats) return [];
  const left: [string, string][] = [];
  const right: [string, string][] = [];
  const label = (key: string, values?: Values) => t("PhaseRowSections", `stats.${key}`, values);
  if (typeof stats.duration_ms === "number" && stats.duration_ms > 0) left.push([label("duration"), `${stats.duration_ms}ms`]);
  if (stats.next_action) left.push([label("nextAction"), stats.next_action]);
  if (typeof stats.worker_id === "number") right.push([label("worker"), label("workerNumber", { number: stats.worker_id + 1 })]);
  const metrics: ResourceMetrics | null | undefined = stats.resource_metrics;
  if (metrics) {
    right.push([label("cpuUsage"), `${metrics.cpu_usage_percent.toFixed(1)}%`]);
    right.push([label("memoryAvg"), `${metrics.memory_avg_mb.toFixed(1)}MB`]);
  }
  const out: [string, string][] = [];
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    if (left[i]) out.push(left[i]!);
    if (right[i]) out.push(right[i]!);
  }
  return out;
}

const notIdle = (cell: PlugCell | undefined) => (cell && cell.status !== "idle" ? cell.status : undefined);

// The light of a plug row: one status, or one per slot.
export function plugLights(
  plug: { key: string; scope?: string | null },
  setup: PlugMaps,
  teardown: PlugMaps,
  slotKeys: string[],
  bothScopes: boolean,
): { status: string; slot?: string }[] {
  if (plug.scope === "all") {
    return [{ status: notIdle(teardown.procedure[plug.key]) ?? setup.procedure[plug.key]?.status ?? "idle" }];
  }
  if (slotKeys.length > 1 && bothScopes) {
    return slotKeys.map((slot) => {
      const key = `${plug.key}_${slot}`;
      const s = setup.slots[key];
      const td = teardown.slots[key];
      return { slot, status: notIdle(s) ?? notIdle(td) ?? td?.status ?? s?.status ?? "idle" };
    });
  }
  const prefix = `${plug.key}_`;
  const key = Object.keys(setup.slots).find((k) => k.startsWith(prefix)) ?? Object.keys(teardown.slots).find((k) => k.startsWith(prefix));
  if (key === undefined) return [{ status: "idle" }];
  return [{ status: notIdle(teardown.slots[key]) ?? setup.slots[key]?.status ?? "idle" }];
}

const busy = (cell: PlugCell) => cell.status === "initializing" || cell.status === "destructing";
const cellState = (cell: PlugCell | undefined) => (!cell ? "pending" : busy(cell) ? "running" : cell.outcome || "pending");

// The state of a plug stage row ("Initialize"/"Delete" for one scope).
export function stageStatus(maps: PlugMaps, scope: "all" | "each", plugKeys: string[]): string {
  if (plugKeys.length === 0) return "pending";
  if (scope === "all") return cellState(maps.procedure[plugKeys[0]!]);
  const cells = Object.entries(maps.slots)
    .filter(([k]) => plugKeys.some((p) => k.startsWith(`${p}_`)))
    .map(([, c]) => c);
  if (cells.length === 0) return "pending";
  if (cells.some(busy)) return "running";
  return cells[0]!.outcome || "pending";
}

// One state per slot of the per-slot stage row.
export function stageSlotStatus(maps: PlugMaps, plugKeys: string[], slot: string): string {
  const cell = Object.entries(maps.slots).find(([k]) => k.endsWith(`_${slot}`) && plugKeys.some((p) => k.startsWith(`${p}_`)))?.[1];
  return cellState(cell);
}
