import { describe, expect, it } from "vitest";
import { missingRequirements, normalizePackageName, requirementName } from "./requirements";

describe("requirement names", () => {
  it.each([
    ["numpy>=1.26", "numpy"],
    ["  requests >= 2 ", "requests"],
    ["my-pkg", "my-pkg"],
    ["pyserial[cp2110]~=3.5", "pyserial"],
    ["pywin32; sys_platform == 'win32'", "pywin32"],
    ["pip @ https://example.invalid/pip-24.0.tar.gz", "pip"],
    ["zope.interface!=5", "zope.interface"],
    ["A", "A"],
    ["foo-", "foo"],
    ["", null],
    [">=1.0", null],
  ])("%j reads as %j", (text, name) => expect(requirementName(text)).toBe(name));

  it("folds case and runs of separators", () => {
    expect(normalizePackageName("My.Pkg")).toBe("my-pkg");
    expect(normalizePackageName("my__pkg")).toBe("my-pkg");
    expect(normalizePackageName("my-._pkg")).toBe("my-pkg");
  });
});

describe("missing requirements", () => {
  const installed = [{ name: "Requests" }, { name: "my_pkg" }, { name: "zope.interface" }];

  it("counts a requirement installed under another spelling of its name", () => {
    expect(missingRequirements(["requests>=2", "my-pkg", "My.Pkg[extra]", "zope-interface; python_version > '3'"], installed)).toEqual([]);
  });

  it("keeps the whole texts of the missing ones in declaration order", () => {
    expect(missingRequirements(["numpy>=1.26", "requests", "scipy @ file:///x", "===bad"], installed)).toEqual(["numpy>=1.26", "scipy @ file:///x", "===bad"]);
  });

  it("does not take a prefix for the name", () => {
    expect(missingRequirements(["requests-mock"], installed)).toEqual(["requests-mock"]);
  });
});
