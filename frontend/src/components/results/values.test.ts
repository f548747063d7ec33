import { describe, expect, it } from "vitest";
import { chartRows, combinedOutcome, formatNumber, measurementOutcome, uniqueNames, unwrapValue, validatorChips, validatorSummary, valueType } from "./values";

const chipText = (chips: ReturnType<typeof validatorChips>) => chips.map((c) => c.parts.map((p) => p.text).join(" "));
const failedParts = (chips: ReturnType<typeof validatorChips>) => chips.flatMap((c) => c.parts.filter((p) => p.failed).map((p) => p.text));

describe("the number display", () => {
  it.each([
    [0.000123456, "1.235e-4", true],
    [12345.6789, "1.235e+4", true],
    [12345.678, "12345.678", false],
    [3.14159, "3.142", true],
    [2.5, "2.5", false],
    [1000, "1000", false],
    [0, "0", false],
    [-0.00001234567, "-1.235e-5", true],
    [1e-7, "1.000e-7", true],
  ])("%s is %s", (n, text, cut) => expect(formatNumber(n, 4)).toEqual({ text, cut }));
});

describe("values", () => {
  it("take off the tag, and read the bare Null as empty", () => {
    expect(unwrapValue({ Numeric: 2.5 })).toBe(2.5);
    expect(unwrapValue("Null")).toBeNull();
    expect(unwrapValue({ String: "Null" })).toBe("Null");
    expect(unwrapValue({ Null: null })).toBeNull();
    expect(unwrapValue({ a: 1, b: 2 })).toEqual({ a: 1, b: 2 });
  });
  it.each([
    [null, "empty"],
    [{ Boolean: true }, "boolean"],
    [{ x_axis: {}, y_axis: [] }, "multi-dimensional"],
    [{ MultiDimensional: {} }, "multi-dimensional"],
    [{ weird: 1 }, "json"],
    [[1, 2], "json"],
    ["text", "string"],
    [false, "boolean"],
  ])("%j is %s", (v, type) => expect(valueType(v)).toBe(type));
});

describe("outcomes", () => {
  it("fail on any failure, pass only when all pass, else unset", () => {
    expect(combinedOutcome([])).toBe("UNSET");
    expect(combinedOutcome([{ outcome: "PASS" }, { outcome: "UNSET" }])).toBe("UNSET");
    expect(combinedOutcome([{ outcome: "PASS" }, { outcome: "FAIL" }])).toBe("FAIL");
    expect(combinedOutcome([{ outcome: "PASS" }])).toBe("PASS");
  });
  it("of a multi-dimensional value combine its axes and their aggregations", () => {
    const value = { x_axis: { validators: [{ outcome: "PASS" as const }] }, y_axis: [{ aggregations: [{ type: "max", validators: [{ outcome: "FAIL" as const }] }] }] };
    expect(measurementOutcome({ value, validators: [] })).toBe("FAIL");
  });
  it("fail for a limit never measured (no value, its limits all unset) and for a value a limit could not judge", () => {
    const unset = [{ operator: "<=", expected_value: 4, outcome: "UNSET" as const }];
    expect(measurementOutcome({ value: null, validators: unset })).toBe("FAIL");
    expect(measurementOutcome({ value: "Null", validators: unset })).toBe("FAIL");
    expect(measurementOutcome({ value: "5", validators: unset })).toBe("FAIL");
    // So does a multi-dimensional value whose own limit could not judge it.
    expect(measurementOutcome({ value: { x_axis: { validators: [{ outcome: "PASS" as const }] }, y_axis: [] }, validators: unset })).toBe("FAIL");
    // No limits at all stays unset.
    expect(measurementOutcome({ value: null, validators: [] })).toBe("UNSET");
    expect(measurementOutcome({ value: null, validators: [{ ...unset[0]!, outcome: "PASS" as const }] })).toBe("PASS");
  });
});

describe("validator chips", () => {
  const ge1 = { operator: ">=", expected_value: 1, outcome: "PASS" as const };
  const le5 = { operator: "<=", expected_value: 5, outcome: "PASS" as const };
  // Each bound with its own sign: an operator reading the bound's value off
  // the meter must tell whether it passes.
  const bound = (operator: string, expected_value: number) => ({ operator, expected_value });
  it.each([
    ["both inclusive", [bound(">=", 3.2), bound("<=", 3.4)], "3.2 <= x <= 3.4"],
    ["lower strict", [bound(">", 3.2), bound("<=", 3.4)], "3.2 < x <= 3.4"],
    ["upper strict", [bound(">=", 3.2), bound("<", 3.4)], "3.2 <= x < 3.4"],
    ["both strict", [bound(">", 3.2), bound("<", 3.4)], "3.2 < x < 3.4"],
  ])("join one lower and one upper bound, %s, in a chip and in a summary", (_what, validators, text) => {
    expect(chipText(validatorChips(validators, 3.3, true))).toEqual([text]);
    expect(validatorSummary(validators)).toBe(text);
  });
  it("read two inclusive equal bounds as ==, and lone bounds with their signs", () => {
    expect(chipText(validatorChips([bound(">=", 2), bound("<=", 2)], 2, false))).toEqual(["x == 2"]);
    expect(chipText(validatorChips([bound(">", 2), bound("<", 2)], 2, false))).toEqual(["2 < x < 2"]);
    expect(chipText(validatorChips([ge1, { operator: ">", expected_value: 0 }, { operator: "!=", expected_value: 4 }], 3, true))).toEqual(["1 <= x", "0 < x", "x != 4"]);
    expect(chipText(validatorChips([le5], 3, true))).toEqual(["x <= 5"]);
  });
  it("mark the failed bound only when the measurement did not pass", () => {
    const lt = { operator: "<", expected_value: 2, outcome: "FAIL" as const };
    expect(failedParts(validatorChips([lt], 3, false))).toEqual(["2"]);
    expect(failedParts(validatorChips([lt], 3, true))).toEqual([]);
  });
  it.each([
    ["a text against a bound", [{ operator: "<", expected_value: 10, outcome: "UNSET" as const }], "abc", true, ["x < 10"], ["10"]],
    ["a number against a quoted-text bound beside a judged one", [ge1, { ...le5, expected_value: "5", outcome: "UNSET" as const }], 3, true, ['1 <= x <= "5"'], ['"5"']],
    ["a number against a pattern", [{ operator: "matches", expected_value: "^A", outcome: "UNSET" as const }], 3, true, ['x matches "^A"'], ['"^A"']],
    ["an expression", [{ expression: "x.ok", outcome: "UNSET" as const }], 3, true, ["x.ok"], ["x.ok"]],
    ["a measurement not sent (its row's placeholder)", [{ operator: "<", expected_value: 10, outcome: "UNSET" as const }], undefined, false, ["x < 10"], []],
  ])("mark a limit left unset as not judged for a measured value only: %s", (_what, validators, value, measured, texts, failed) => {
    const chips = validatorChips(validators, value, false, measured);
    expect(chipText(chips)).toEqual(texts);
    expect(failedParts(chips)).toEqual(failed);
    expect(chips.map((c) => c.notJudged)).toEqual(texts.map(() => measured));
  });
  it("write other values' expectations by type, and broken patterns as failed", () => {
    const chips = validatorChips(
      [
        { operator: "==", expected_value: "OK" },
        { operator: "matches", expected_value: "([" },
        { expected_value: [1, 2] },
        { expression: "len(x) > 2", outcome: "FAIL" },
      ],
      "OK",
      false,
    );
    expect(chipText(chips)).toEqual(['x == "OK"', 'x matches "(["', "x ?? [1, 2]", "len(x) > 2"]);
    expect(failedParts(chips)).toEqual(['"(["', "len(x) > 2"]);
  });
  it("summarise a list in one line", () => {
    expect(validatorSummary([])).toBe("—");
    expect(validatorSummary([{ operator: ">", expected_value: 1 }, { operator: "<", expected_value: 5 }, { operator: "!=", expected_value: 3 }])).toBe("1 < x < 5 and x != 3");
    expect(validatorSummary([{ expected_value: 7 }])).toBe("x == 7");
  });
});

describe("the chart's series and rows", () => {
  it("give repeated labels a number", () => expect(uniqueNames(["t", "V", "V", "", "V"])).toEqual(["t", "V", "V (2)", "Serie4", "V (3)"]));
  it("take series of unequal length and values of any kind", () => {
    expect(chartRows([{ name: "x", data: [2, 1, 3] }, { name: "y", data: ["b", { odd: 1 }] }])).toEqual([{ x: 1, y: '{"odd":1}' }, { x: 2, y: "b" }, { x: 3 }]);
    expect(chartRows([{ name: "x", data: ["b", "a"] }])).toEqual([{ x: "a" }, { x: "b" }]);
  });
  it("sort rows by the first series, rows without it last, and round to two decimals", () => {
    const rows = chartRows([
      { name: "x", data: [3, 1, null, 2] },
      { name: "y", data: [30.123, 10, 0, true] },
    ]);
    expect(rows).toEqual([
      { x: 1, y: 10 },
      { x: 2, y: "True" },
      { x: 3, y: 30.12 },
      { x: null, y: 0 },
    ]);
  });
});
