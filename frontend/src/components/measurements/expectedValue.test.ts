import { describe, expect, it } from "vitest";
import { expectedValueWarning, formatExpectedValue, legendFromKey, parseExpectedValue } from "./expectedValue";

describe("expected value", () => {
  it.each([
    ["", null],
    ["true", true],
    ["false", false],
    ["TRUE", "TRUE"],
    ["True", "True"],
    ["[1, 2.5, 3]", [1, 2.5, 3]],
    ["[a, 1]", ["a", "1"]],
    ["[]", []],
    ["[ ]", []],
    ["[1, , 2]", ["1", "", "2"]],
    ["-3", -3],
    ["-", "-"],
    ["-.", "-."],
    ["1.", "1."],
    ["1.5", 1.5],
    [" 42 ", 42],
    ["   ", "   "],
    ["007", 7],
    ["1e3", 1000],
    ["0x10", "0x10"],
    ["Infinity", "Infinity"],
    ["NaN", "NaN"],
    ["^[A-Z]+$", "^[A-Z]+$"],
    ["[", "["],
  ])("%j is stored as %j", (typed, stored) => expect(parseExpectedValue(typed)).toEqual(stored));

  it("shows stored values as text, objects and mixed lists as JSON", () => {
    expect(formatExpectedValue(null)).toBe("");
    expect(formatExpectedValue([1, 2.5])).toBe("[1, 2.5]");
    expect(formatExpectedValue(true)).toBe("true");
    expect(formatExpectedValue({ a: 1 })).toBe('{"a":1}');
    expect(formatExpectedValue([1, { b: 2 }])).toBe('[1,{"b":2}]');
  });

  it("warns about booleans and capitalised boolean words", () => {
    expect([true, "True", "False", "true", 1].map(expectedValueWarning)).toEqual(["boolean", "stringBool", "stringBool", null, null]);
  });

  it("makes a legend from a key", () => {
    expect(legendFromKey("supply_voltage")).toBe("Supply Voltage");
    expect(legendFromKey(" __a__b_ ")).toBe("A B");
  });
});
