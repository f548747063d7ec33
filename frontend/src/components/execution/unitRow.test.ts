import { describe, expect, it } from "vitest";
import type { UnitConfig } from "../../bindings";
import { PENDING_UNIT, type UnitInput } from "../../stores/runtimeStore";
import { overallStatus, slotStatus, unitInfoRows } from "./unitRow";

const unit = (fields: Partial<UnitInput>): UnitInput => ({ ...PENDING_UNIT, ...fields });
const asked = unit({ status: "prompting", outcome: "running" });
const done = unit({ status: "complete", outcome: "pass", serial_number: "SN1" });

describe("the unit row's states", () => {
  it.each([
    ["no unit yet", undefined, "pending"],
    ["a pending unit", unit({}), "pending"],
    ["a slot being asked", asked, "running"],
    ["a complete unit", done, "pass"],
  ])("a slot with %s is %s", (_what, u, expected) => expect(slotStatus(u)).toBe(expected));

  it.each([
    ["any slot asked", { a: done, b: asked }, "running"],
    ["all complete", { a: done, b: done }, "pass"],
    ["one still open", { a: done }, "pending"],
  ])("the row's badge with %s", (_what, units, expected) => expect(overallStatus(["a", "b"], units)).toBe(expected));
});

describe("a complete unit's information", () => {
  const t = (key: string) => key;
  it("lists the identifiers it has, then the sub-units by their labels or keys", () => {
    const procedureUnit = { sub_units: [{ key: "", label: "Power Board" }, { key: "rf", label: "RF" }] } as unknown as UnitConfig;
    const rows = unitInfoRows(unit({ serial_number: "SN1", revision_number: "B", sub_units: { power_board: "P1", rf: "R1", other: "O1" } }), procedureUnit, t);
    expect(rows).toEqual([
      ["label.serialNumber", "SN1"],
      ["label.revisionNumber", "B"],
      ["Power Board", "P1"],
      ["RF", "R1"],
      ["other", "O1"],
    ]);
  });
});
