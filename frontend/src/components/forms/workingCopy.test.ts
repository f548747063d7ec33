import { describe, expect, it } from "vitest";
import { sameCopy } from "./workingCopy";

describe("sameCopy", () => {
  it.each([
    ["equal scalars", -40, -40, true],
    ["a number and its text", -40, "-40", false],
    ["key order aside", { name: "A", key: "a" }, { key: "a", name: "A" }, true],
    ["an undefined key counts as absent", { name: "A", description: undefined }, { name: "A" }, true],
    ["null is a value", { name: "A", description: null }, { name: "A" }, false],
    ["a changed nested value", { retry: { limit: 3, delay: 100 } }, { retry: { limit: 3, delay: 200 } }, false],
    ["lists keep their order", { depends_on: ["a", "b"] }, { depends_on: ["b", "a"] }, false],
    ["a list is not an object", { list: [] }, { list: {} }, false],
    ["a longer list", [1, 2], [1, 2, 3], false],
    ["equal deep copies", { ui: { components: [{ type: "text", key: "k" }] } }, { ui: { components: [{ key: "k", type: "text" }] } }, true],
  ] as const)("%s", (_, a, b, same) => {
    expect(sameCopy(a, b)).toBe(same);
    expect(sameCopy(b, a)).toBe(same);
  });
});
