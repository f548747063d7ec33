import { describe, expect, it, vi } from "vitest";
import en from "../../i18n/messages/en.json";
import { translatePlain } from "../../i18n/translate";
import { buildUnitFields, checkSubmit, checkWhileTyping, nextSlot, placeServerError } from "./unitFields";

const t = (key: string, values?: Record<string, string | number>) => translatePlain(en as never, "UnitInputRow", key, values);

describe("unit fields", () => {
  it("a section without revision and batch gives two required fields; sub-units add one each", () => {
    expect(buildUnitFields({ serial_number: { pattern: "^SN" } }, t).map((f) => [f.key, f.label, f.required, f.placeholder])).toEqual([
      ["serial_number", "Serial Number", true, "Enter serial number"],
      ["part_number", "Part Number", true, "Enter part number"],
    ]);
    const fields = buildUnitFields({ batch_number: { placeholder: "B-1" }, sub_units: [{ label: "Battery Pack", key: "battery" }] }, t);
    expect(fields.map((f) => [f.key, f.label, f.required, f.placeholder])).toEqual([
      ["serial_number", "Serial Number", true, "Enter serial number"],
      ["part_number", "Part Number", true, "Enter part number"],
      ["batch_number", "Batch Number", false, "B-1"],
      ["sub_unit:battery", "Battery Pack", true, "Enter battery pack"],
    ]);
  });

  it.each([
    ["SN 1", "Serial Number can only contain letters, numbers, _ . : + -"],
    ["SN\u0007", "Serial Number can only contain letters, numbers, _ . : + -"],
    ["XY1", "Serial Number does not match required format: ^SN"],
    ["SN-1", null],
    ["   ", null],
    ["SN" + "x".repeat(10_000), null],
  ])("typing %j gives %j", (value, error) => {
    const [serial] = buildUnitFields({ serial_number: { pattern: "^SN" } }, t);
    expect(checkWhileTyping(serial!, value, t)).toBe(error);
  });

  it("a pattern that is not a regular expression counts as absent", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fields = buildUnitFields({ serial_number: { pattern: "([" } }, t);
    expect(checkWhileTyping(fields[0]!, "abc", t)).toBeNull();
    expect(checkSubmit(fields, { serial_number: "abc", part_number: "p" }, t).errors).toEqual({});
  });

  it("submit: only spaces are required errors; lengths checked; defaults used; values trimmed", () => {
    const fields = buildUnitFields({ part_number: { default_value: "PN-7", max_length: 3 }, revision_number: { min_length: 2 } }, t);
    expect(checkSubmit(fields, { serial_number: "   ", revision_number: " A " }, t)).toEqual({
      errors: {
        serial_number: "Serial Number is required",
        part_number: "Part Number must be at most 3 characters",
        revision_number: "Revision Number must be at least 2 characters",
      },
      data: { part_number: "PN-7", revision_number: "A" },
    });
  });

  it("a refusal lands under the fields it names, else the first, else general", () => {
    const fields = buildUnitFields(null, t);
    expect(placeServerError("Part Number PN-1 is unknown", fields)).toEqual({ part_number: "Part Number PN-1 is unknown" });
    expect(placeServerError("refused", fields)).toEqual({ serial_number: "refused" });
    expect(placeServerError("refused", [])).toEqual({ general: "refused" });
  });

  it("with three slots the second moves to the third and the third back to the first", () => {
    const slots = ["a", "b", "c"];
    expect(nextSlot(slots, new Set(["b"]), "b")).toBe("c");
    expect(nextSlot(slots, new Set(["b", "c"]), "c")).toBe("a");
    expect(nextSlot(slots, new Set(slots), "a")).toBeNull();
  });
});
