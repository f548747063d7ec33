import { afterEach, describe, expect, it } from "vitest";
import { inLanguage } from "../../testing/renderIn";
import { useI18nStore } from "../../i18n/i18nStore";
import type { PhaseEntry, PlugCell, PlugMaps } from "../../stores/runtimeStore";
import { badgeKind } from "./OutcomeBadge";
import { copyText, withoutRepeats } from "./logs";
import { executionLines, phaseBadges, plugLights, stageStatus } from "./runView";

const entry = (slots: Record<string, string>, retries: Record<string, number> = {}): PhaseEntry =>
  ({ name: "p", status: "completed", slots, jobStats: Object.fromEntries(Object.entries(retries).map(([k, v]) => [k, { retry_count: v }])) }) as PhaseEntry;
const main = { stage: "main" as const, enabled: true };

describe("phase row badges", () => {
  it("show one badge for a phase run once for all slots, one per distinct state otherwise", () => {
    expect(phaseBadges({ ...main, stage: "setup", scope: "all" }, entry({ "*": "pass" }, { "*": 1 }), ["a", "b"])).toEqual([{ state: "pass", retries: 1 }]);
    expect(phaseBadges(main, entry({ a: "pass", b: "fail" }), ["a", "b"]).map((b) => b.state)).toEqual(["pass", "fail"]);
    expect(phaseBadges(main, entry({ a: "pass", b: "pass" }), ["a", "b"]).map((b) => b.state)).toEqual(["pass"]);
    expect(phaseBadges(main, entry({ a: "retry" }, { a: 2 }), ["a"])).toEqual([{ state: "retry", retries: 2, slot: "a" }]);
    expect(phaseBadges({ ...main, enabled: false }, undefined, ["a"])).toEqual([{ state: "disabled", retries: 0 }]);
  });
  it("draw unknown states as errors", () => {
    expect(["PASS", "aborted", "Running", "bogus", null].map(badgeKind)).toEqual(["pass", "stop", "running", "error", "error"]);
  });
});

describe("execution figures", () => {
  it("leave out a 0 ms duration, count workers from 1 and interleave the lists", () => {
    expect(executionLines({ duration_ms: 0, worker_id: 0 })).toEqual([["Worker", "Worker 1"]]);
    const metrics = { cpu_usage_percent: 12.34, cpu_time_seconds: 1, memory_peak_mb: 40, memory_avg_mb: 33.26, process_count: 1 };
    expect(executionLines({ duration_ms: 12, worker_id: 2, next_action: "continue", resource_metrics: metrics })).toEqual([
      ["Duration", "12ms"],
      ["Worker", "Worker 3"],
      ["Next Action", "continue"],
      ["CPU Usage", "12.3%"],
      ["Memory Avg", "33.3MB"],
    ]);
  });

  it.each([
    ["fr", [["Durée", "12ms"], ["Worker", "Worker 3"], ["Action suivante", "continue"], ["Utilisation du CPU", "12.3%"], ["Mémoire moyenne", "33.3MB"]]],
    ["de", [["Dauer", "12ms"], ["Worker", "Worker 3"], ["Nächste Aktion", "continue"], ["CPU-Auslastung", "12.3%"], ["Speicher (Mittel)", "33.3MB"]]],
  ] as const)("are labelled in the language in force (%s)", async (language, lines) => {
    await inLanguage(language);
    const metrics = { cpu_usage_percent: 12.34, cpu_time_seconds: 1, memory_peak_mb: 40, memory_avg_mb: 33.26, process_count: 1 };
    expect(executionLines({ duration_ms: 12, worker_id: 2, next_action: "continue", resource_metrics: metrics })).toEqual(lines);
  });
  afterEach(() => useI18nStore.setState({ i18n: "en" }));
});

describe("logs", () => {
  const at = (iso: string, message: string) => ({ timestamp: new Date(iso), level: "info", message });
  it("copy context lines, an empty line, then bracketed UTC lines", () => {
    expect(copyText([at("2026-01-02T03:04:05.006Z", "hi")], [["Phase", "Measure"], ["Slot", "slot_a"]])).toBe("Phase: Measure\nSlot: slot_a\n\n[03:04:05.006] [INFO] hi");
    expect(copyText([at("2026-01-02T03:04:05.006Z", "hi")])).toBe("[03:04:05.006] [INFO] hi");
  });
  it("show a line repeated within one second once", () => {
    const lines = [at("2026-01-02T03:04:05.100Z", "x"), at("2026-01-02T03:04:05.900Z", "x"), at("2026-01-02T03:04:06.000Z", "x"), at("2026-01-02T03:04:06.000Z", "y")];
    expect(withoutRepeats(lines).map((l) => l.timestamp.toISOString().slice(17) + l.message)).toEqual(["05.100Zx", "06.000Zx", "06.000Zy"]);
  });
});

describe("plug lights and stage states", () => {
  const cell = (status: string, outcome: PlugCell["outcome"] = "pending"): PlugCell => ({ status, outcome, error: null });
  const maps = (procedure: Record<string, PlugCell>, slots: Record<string, PlugCell>): PlugMaps => ({ procedure, slots });
  it("prefer the tear-down state of a shared plug unless it is idle", () => {
    expect(plugLights({ key: "psu", scope: "all" }, maps({ psu: cell("active") }, {}), maps({ psu: cell("idle") }, {}), ["a"], true)).toEqual([{ status: "active" }]);
    expect(plugLights({ key: "psu", scope: "all" }, maps({ psu: cell("idle") }, {}), maps({ psu: cell("destructing") }, {}), ["a"], true)).toEqual([{ status: "destructing" }]);
  });
  it("give a per-slot plug one light per slot with both scopes and several slots", () => {
    const setup = maps({}, { dmm_a: cell("active"), dmm_b: cell("idle") });
    const teardown = maps({}, { dmm_a: cell("idle"), dmm_b: cell("error") });
    expect(plugLights({ key: "dmm", scope: "each" }, setup, teardown, ["a", "b"], true)).toEqual([
      { slot: "a", status: "active" },
      { slot: "b", status: "error" },
    ]);
    expect(plugLights({ key: "dmm", scope: "each" }, setup, teardown, ["a", "b"], false)).toEqual([{ status: "active" }]);
  });
  it("run a stage while any cell is busy, else take the first cell's outcome", () => {
    expect(stageStatus(maps({}, {}), "each", [])).toBe("pending");
    expect(stageStatus(maps({ psu: cell("initializing") }, {}), "all", ["psu"])).toBe("running");
    expect(stageStatus(maps({}, { dmm_a: cell("active", "pass"), dmm_b: cell("destructing") }), "each", ["dmm"])).toBe("running");
    expect(stageStatus(maps({}, { dmm_a: cell("active", "pass") }), "each", ["dmm"])).toBe("pass");
  });
});
