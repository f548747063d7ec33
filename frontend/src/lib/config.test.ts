import { describe, expect, it } from "vitest";
import { merge } from "./config";

describe("deployment settings", () => {
  it("replace the given settings and keep the others", () => {
    const s = merge({ defaultDashboardUrl: "http://127.0.0.1:9", helpLinks: { docs: "https://d.example" } });
    expect(s.defaultDashboardUrl).toBe("http://127.0.0.1:9");
    expect(s.helpLinks.docs).toBe("https://d.example");
    expect(s.helpLinks.github).toMatch(/^https:/);
  });

  it.each([
    [[], "not an object"],
    [{ defaultDashboardUrl: 5 }, "defaultDashboardUrl: not a known text setting"],
    [{ dashbord: "x" }, "dashbord: not a known text setting"],
    [{ helpLinks: { wiki: "x" } }, "helpLinks.wiki: not a known link text"],
  ])("refuse %j naming the item", (given, message) => {
    expect(() => merge(given)).toThrow(message);
  });
});
