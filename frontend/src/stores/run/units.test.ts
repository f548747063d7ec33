import { describe, expect, it } from "vitest";
import type { UnitInputAutoEvent } from "../../bindings";
import { unitOfAnswer, unitOfAutoEvent } from "./units";

describe("a slot's unit record", () => {
  it("from the automatic identification drops blank sub-unit serials and keeps no map as none", () => {
    const event = (sub_units: Record<string, string> | null) =>
      ({ execution_id: "e", slot_id: "a", unit_config: null, serial_number: "SN1", part_number: null, sub_units }) as unknown as UnitInputAutoEvent;
    expect(unitOfAutoEvent(event({ psu: "P1", rf: "" }))).toEqual({
      status: "complete",
      outcome: "pass",
      serial_number: "SN1",
      part_number: null,
      revision_number: null,
      batch_number: null,
      sub_units: { psu: "P1" },
    });
    expect(unitOfAutoEvent(event(null)).sub_units).toBeNull();
  });

  it("from the operator's answer reads the sub-unit keys; none answered is none", () => {
    expect(unitOfAnswer({ serial_number: "SN2", batch_number: "7", "sub_unit:psu": "P2" })).toMatchObject({ serial_number: "SN2", batch_number: "7", part_number: null, sub_units: { psu: "P2" } });
    expect(unitOfAnswer({ serial_number: "SN3" }).sub_units).toBeNull();
  });
});
