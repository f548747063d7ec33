import { describe, expect, it } from "vitest";
import { moduleInside, moduleOutside, modulePath, pickCallable, readReference } from "./moduleReference";

const fn = (name: string) => ({ name, type: "function" });

describe("python references", () => {
  it("reads module and callable", () => {
    expect(readReference("phases.power:measure")).toEqual({ module: "phases.power", callable: "measure", analyzeWith: "measure" });
    expect(readReference("phases.power")).toEqual({ module: "phases.power", callable: "power", analyzeWith: null });
    expect(readReference("a:b:c")).toEqual({ module: "a:b:c", callable: "", analyzeWith: null });
    expect(readReference("")).toEqual({ module: "", callable: "", analyzeWith: null });
  });

  it("finds the file of a module", () => {
    expect(modulePath("phases.power", "/p")).toBe("/p/phases/power.py");
    expect(modulePath("../lib/x", "/p")).toBe("/p/../lib/x.py");
    expect(modulePath("~/lib/x.py", "/p")).toBe("~/lib/x.py");
    expect(modulePath("lib\\x", "C:\\p")).toBe("C:\\p/lib\\x.py");
  });

  it("turns a chosen file into a module", () => {
    expect(moduleInside("/p/lib/uut_helpers.py", "/p")).toBe("lib.uut_helpers");
    expect(moduleInside("C:\\p\\lib\\a.py", "C:\\p")).toBe("lib.a");
    expect(moduleInside("/pp/a.py", "/p")).toBeNull();
    expect(moduleOutside("../shared/a.py")).toBe("../shared/a");
  });

  it("picks the callable named as the module, else the first", () => {
    expect(pickCallable([fn("setup"), fn("power")], null, "phases.power")).toBe("power");
    expect(pickCallable([fn("setup"), fn("other")], null, "phases.power")).toBe("setup");
    expect(pickCallable([fn("measure")], "measure", "phases.power")).toBeNull();
    expect(pickCallable([fn("a")], "missing", "phases.power")).toBe("a");
    expect(pickCallable([], null, "x")).toBeNull();
  });
});
