import { describe, expect, it } from "vitest";
import type { ProcedureDefinition } from "../../bindings";
import { buildStrip, clockParts, plugDisplayName } from "./strip";

const config: ProcedureDefinition = {
  name: "P",
  version: "1.0.0",
  plugs: [
    { key: "psu", name: "Power", scope: "all", python: "plugs.psu:Psu" as never },
    { key: "dmm", name: "Meter", scope: "each", python: "plugs.dmm:Dmm" as never },
  ],
  setup: [{ key: "shared", name: "Shared", scope: "all" }, { key: "prep", name: "Prep" }],
  main: [{ key: "", name: "Measure Volts" }],
  teardown: [{ key: "park", name: "Park", scope: "all" }],
};

const cell = (outcome: string) => ({ status: "idle", outcome: outcome as never, error: null as null });

describe("the strip", () => {
  it("goes through the nine groups in order; a once-for-all phase is one segment without slot", () => {
    const groups = buildStrip(
      {
        phases: {
          park: { name: "Park", status: "pending", slots: { "*": "pending" }, jobStats: {} },
          measure_volts: { name: "Measure Volts", status: "pending", slots: { slot_a: "pass", slot_b: "fail" }, jobStats: {} },
          prep: { name: "Prep", status: "pending", slots: { slot_a: "running", slot_b: "pending" }, jobStats: {} },
          shared: { name: "Shared", status: "pending", slots: { "*": "pass" }, jobStats: {} },
        },
        plugSetup: { procedure: { psu: cell("pass") }, slots: { dmm_slot_a: cell("pass"), dmm_slot_b: cell("running") } },
        plugTeardown: { procedure: { psu: cell("pending") }, slots: { dmm_slot_a: cell("pending") } },
      },
      config,
    );
    expect(groups.map((g) => g.map((s) => `${s.type ?? s.phaseKey}:${s.label}:${s.slotId ?? "-"}:${s.outcome}`))).toEqual([
      ["plug-init:Power:-:pass"],
      ["shared:Shared:-:pass"],
      ["plug-init:Meter:-:pass"],
      ["plug-init:Meter:-:running"],
      ["prep:Prep:slot_a:running", "prep:Prep:slot_b:pending"],
      ["measure_volts:Measure Volts:slot_a:pass", "measure_volts:Measure Volts:slot_b:fail"],
      ["plug-teardown:Meter:-:pending"],
      ["park:Park:-:pending"],
      ["plug-teardown:Power:-:pending"],
    ]);
  });

  it.each([
    ["psu", "Power"],
    ["dmm_slot_b", "Meter"],
    ["dmm_2", "Meter"],
    ["psu_extra_thing", "Power"],
    ["ghost", "ghost"],
  ])("plug %s is labelled %s", (key, label) => expect(plugDisplayName(key, config)).toBe(label));
});

describe("the clock", () => {
  it("shows 00, 05, 250 five and a quarter seconds in, and stops at the end time", () => {
    const start = "2026-01-01T00:00:00.000Z";
    expect(clockParts(start, null, Date.parse(start) + 5250)).toEqual(["00", "05", "250"]);
    expect(clockParts(start, "2026-01-01T00:01:02.003Z", Date.parse(start) + 999_999)).toEqual(["01", "02", "003"]);
    expect(clockParts(null, null, 0)).toBeNull();
  });
});
