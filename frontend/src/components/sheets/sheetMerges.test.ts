import { describe, expect, it } from "vitest";
import type { ProcedureDefinition } from "../../bindings";
import type { UiPhase } from "../../stores/procedure/phases";
import { mergePhase } from "./PhaseConfigSheet";
import { plugsOnClose } from "./PlugConfigSheet";
import { canAutoIdentify, unitBlockOf, unitWorkingOf } from "./UnitConfigSheet";

const config: ProcedureDefinition = {
  name: "p",
  version: "1.0.0",
  main: [
    { key: "a", name: "A", python: "m:f", retry: { limit: 2, delay: 100 }, then: { action: "continue" } as never },
    { key: "", name: "Unkeyed" },
  ],
};

const ui = (patch: Partial<UiPhase>): UiPhase => ({ id: "a", key: "a", name: "A", enabled: true, stage: "main", plugs: [], ...patch });

describe("phase merge", () => {
  it("writes the working copy over the phase and keeps what the sheet does not edit", () => {
    const part = mergePhase(ui({ name: "A2", python: undefined, retry: undefined }), config, "a")!;
    expect(part.main![0]).toMatchObject({ key: "a", name: "A2", then: { action: "continue" } });
    expect(part.main![0]).not.toHaveProperty("python");
    expect(part.main![0]).not.toHaveProperty("retry");
    expect(part.main![1]).toBe(config.main![1]);
  });

  it("finds a phase without a key by its name and leaves an emptied key out", () => {
    const part = mergePhase(ui({ id: "", key: "", name: "Unkeyed", timeout: 5000 }), config, "Unkeyed")!;
    expect(part.main![1]).toMatchObject({ name: "Unkeyed", timeout: 5000 });
    expect(part.main![1]).not.toHaveProperty("key");
  });

  it("changes nothing when the phase is gone", () => {
    expect(mergePhase(ui({}), config, "deleted")).toBeNull();
  });
});

describe("unit block", () => {
  it("needs both default values for auto-identify", () => {
    const w = unitWorkingOf({ serial_number: { default_value: "SN-1" }, part_number: { default_value: " " } });
    expect(canAutoIdentify(w)).toBe(false);
    expect(canAutoIdentify({ ...w, part_number: { ...w.part_number!, default_value: "PN-1" } })).toBe(true);
  });

  it("writes revision and batch only when enabled and sub-units only with a label", () => {
    const w = unitWorkingOf({ auto_identify: true, serial_number: { default_value: "SN-1" }, part_number: { default_value: "PN-1" } });
    w.sub_units = [
      { label: "  Battery ", serial_number: null, collapsed: false },
      { label: "   ", serial_number: null, collapsed: false },
    ];
    const block = unitBlockOf(w);
    expect(block).not.toHaveProperty("revision_number");
    expect(block).not.toHaveProperty("batch_number");
    expect(block.sub_units).toEqual([{ label: "Battery", serial_number: null }]);
    expect(unitBlockOf({ ...w, sub_units: [] })).not.toHaveProperty("sub_units");
  });

  it("drops sub-unit keys so that the file derives them again", () => {
    const w = unitWorkingOf({ sub_units: [{ label: "Motor", key: "old_key" }] });
    expect(unitBlockOf(w).sub_units).toEqual([{ label: "Motor", serial_number: null }]);
  });
});

describe("plug sheet on close", () => {
  const plugs = [
    { key: "psu", name: "Supply", python: "plugs:Supply" },
    { key: "dmm", name: "Meter", python: "plugs:Meter" },
  ];
  it.each([
    ["a valid new key", "psu_2", "psu_2"],
    ["an emptied key", "", ""],
    ["a key with a space", "bad key", "psu"],
    ["a key that starts with a digit", "2psu", "psu"],
  ])("writes %s as %j and the other edits, the plug last", (_case, typed, written) => {
    const list = plugsOnClose(plugs, "psu", { ...plugs[0], key: typed, name: "Bench Supply" });
    expect(list.map((p) => [p.key, p.name])).toEqual([
      ["dmm", "Meter"],
      [written, "Bench Supply"],
    ]);
  });
});
