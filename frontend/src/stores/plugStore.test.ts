import { describe, expect, it } from "vitest";
import type { ProcedureDefinition } from "../bindings";
import { getPlugDisplayName, getPlugsAll, getPlugsEach } from "./plugStore";

const config = {
  name: "p",
  version: "1",
  plugs: [
    { key: "psu", name: "Power Supply", scope: "all", python: "plugs.psu:Psu" },
    { key: "dmm_main", name: "Meter", scope: "each", python: "plugs.dmm:Dmm" },
    { key: "relay", name: "Relay", scope: "each", python: "plugs.relay:Relay" },
  ],
} as ProcedureDefinition;

describe("plug lists", () => {
  it("splits by scope in file order", () => {
    expect(getPlugsAll(config).map((p) => p.key)).toEqual(["psu"]);
    expect(getPlugsEach(config).map((p) => p.key)).toEqual(["dmm_main", "relay"]);
    expect(getPlugsAll(null)).toEqual([]);
  });

  it.each([
    ["psu", "Power Supply"],
    ["dmm_main", "Meter"],
    ["dmm_main_2", "Meter"],
    ["dmm_main_slot_a", "Meter"],
    ["relay_slot_b", "Relay"],
    ["psu_x", "Power Supply"],
    ["unknown_1", "unknown_1"],
  ])("instance %s is named %s", (key, name) => expect(getPlugDisplayName(key, config)).toBe(name));

  it("names instances by their key without plugs", () => expect(getPlugDisplayName("a_1", { ...config, plugs: [] })).toBe("a_1"));
});
