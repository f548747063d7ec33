import { describe, expect, it } from "vitest";
import { initials } from "./AccountMenu";

describe("avatar initials", () => {
  it.each([
    [{ name: "ab" }, "AB"],
    [{ name: "ada lovelace", email: "x@y.z" }, "AD"],
    [{ name: "", email: "zed@example.com" }, "ZE"],
    [{ name: "  ", email: null }, "U"],
    [{}, "U"],
  ])("%j shows %j", (user, expected) => {
    expect(initials(user)).toBe(expected);
  });
});
