import { describe, expect, it } from "vitest";
import {
  bumpVersion,
  cleanSlotName,
  clampWorkers,
  durationUnitOf,
  isValidKey,
  leadingDigits,
  readSize,
  sizeMenuChoice,
  toMilliseconds,
  truncateStart,
} from "./fieldRules";

describe("field rules", () => {
  it.each([
    ["1.9.9", "1.9.10", "1.10.0", "2.0.0"],
    ["", "0.0.1", "0.1.0", "1.0.0"],
    ["1.0", "1.0", "1.0", "1.0"],
    ["v1.2.3", "v1.2.3", "v1.2.3", "v1.2.3"],
    ["1.2.3-rc1", "1.2.3-rc1", "1.2.3-rc1", "1.2.3-rc1"],
    ["99999999999999999999.0.0", "99999999999999999999.0.1", "99999999999999999999.1.0", "100000000000000000000.0.0"],
  ])("version %j: patch %j, minor %j, major %j", (v, patch, minor, major) => {
    expect([bumpVersion(v, "patch"), bumpVersion(v, "minor"), bumpVersion(v, "major")]).toEqual([patch, minor, major]);
  });

  it.each([
    ["bay 1/left", "bay_1left"],
    ["  a\t\nb  ", "_a_b_"],
    ["Prüfplatz-2", "Prüfplatz-2"],
    ["a\u0000b\u001bc", "abc"],
    ["x".repeat(10_000), "x".repeat(50)],
  ])("slot name %j becomes %j", (typed, cleaned) => expect(cleanSlotName(typed)).toBe(cleaned));

  it("keeps workers within 1 to 99 at the nearest whole number", () => {
    expect([150, 0, -5, 2.4, 2.6, 99].map(clampWorkers)).toEqual([99, 1, 1, 2, 3, 99]);
  });

  it("takes keys by the identifier rule, empty allowed", () => {
    expect(["", "a", "_x1", "A_b"].every(isValidKey)).toBe(true);
    expect(["1a", "a b", "a-b", "ä", "a\u0007"].some(isValidKey)).toBe(false);
  });

  it("reads unit lengths from the leading digits", () => {
    expect(["12", "12abc", "007", "abc", "", " 3", "-4"].map(leadingDigits)).toEqual([12, 12, 7, null, null, null, null]);
  });

  it.each([
    [90_000, "s", 90],
    [7_200_000, "h", 2],
    [1_500, "ms", 1500],
    [60_000, "m", 1],
    [0, "s", 0],
    [null, "s", null],
  ])("duration %j is shown in %s", (ms, unit, amount) => {
    expect(durationUnitOf(ms as number | null)).toBe(unit);
    if (ms !== null) expect(ms / { ms: 1, s: 1000, m: 60000, h: 3600000 }[unit]).toBe(amount);
  });

  it("turns a typed duration into whole milliseconds", () => {
    expect(toMilliseconds(60, "m")).toBe(3_600_000);
    expect(toMilliseconds(1.0004, "s")).toBe(1000);
    expect(toMilliseconds(0.5, "ms")).toBe(1);
  });

  it("cuts paths from the start", () => {
    const long = "/home/user/procedures/bench/procedure.yaml";
    expect(truncateStart(long)).toBe(`…${long.slice(-29)}`);
    expect([...truncateStart(long)].length).toBe(30);
    expect(truncateStart("short/path")).toBe("short/path");
  });

  it("reads sizes and switches their unit", () => {
    expect(readSize("50%")).toEqual({ auto: false, amount: "50", unit: "%" });
    expect(readSize("12em")).toEqual({ auto: true });
    expect(readSize(null)).toEqual({ auto: true });
    expect(sizeMenuChoice("auto", "%", "px")).toBe("100px");
    expect(sizeMenuChoice("40%", "%", "px")).toBe("40px");
    expect(sizeMenuChoice("40%", "%", "auto")).toBe("auto");
    expect(sizeMenuChoice("auto", "px", "auto")).toBe("100px");
  });
});
