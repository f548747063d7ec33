import { beforeEach, describe, expect, it, vi } from "vitest";

const client = vi.hoisted(() => ({ init: vi.fn(), identify: vi.fn() }));
vi.mock("posthog-js/full/no-external", () => ({ default: client }));

const settings = (analyticsKey: string, analyticsHost: string) => ({
  defaultDashboardUrl: "",
  previewDomainSuffix: "",
  codeHostApiBase: "",
  codeHostRawBase: "",
  helpLinks: { docs: "", discord: "", github: "" },
  analyticsKey,
  analyticsHost,
});

// A fresh module per test: the client starts once per page.
async function fresh() {
  vi.resetModules();
  client.init.mockClear();
  client.identify.mockClear();
  return import("./analytics");
}

beforeEach(() => vi.spyOn(console, "error").mockImplementation(() => {}));

describe("analytics", () => {
  it.each([
    ["", "https://ingest.example"],
    ["phc_key", ""],
    ["  ", "  "],
  ])("does nothing without both a key and an address (%j, %j)", async (key, host) => {
    const analytics = await fresh();
    await analytics.startAnalytics(settings(key, host));
    analytics.identifyUser({ id: "u1", email: "a@example.com" });
    await Promise.resolve();
    expect(client.init).not.toHaveBeenCalled();
    expect(client.identify).not.toHaveBeenCalled();
  });

  it("starts once with the page-view and exception settings", async () => {
    const analytics = await fresh();
    await analytics.startAnalytics(settings("phc_key", "https://ingest.example"));
    await analytics.startAnalytics(settings("phc_key", "https://ingest.example"));
    expect(client.init).toHaveBeenCalledTimes(1);
    const [key, options] = client.init.mock.calls[0];
    expect(key).toBe("phc_key");
    expect(options).toMatchObject({
      api_host: "https://ingest.example",
      capture_pageview: "history_change",
      capture_exceptions: { capture_unhandled_errors: true, capture_unhandled_rejections: true },
    });
  });

  it("sends addresses without the procedure path", async () => {
    const { withoutQueries } = await fresh();
    const path = encodeURIComponent("/home/ada/board/procedure.yaml");
    const event = withoutQueries({
      event: "$pageview",
      properties: { $current_url: `http://127.0.0.1:4000/studio?procedure=${path}#x`, $pathname: "/studio", title: "a?b" },
      $set_once: { $initial_current_url: `http://127.0.0.1:4000/studio?procedure=${path}` },
    });
    expect(JSON.stringify(event)).not.toContain("procedure.yaml");
    expect(event.properties).toEqual({ $current_url: "http://127.0.0.1:4000/studio", $pathname: "/studio", title: "a?b" });
  });

  it("identifies a user, with the organisation only when there is one", async () => {
    const { personProperties } = await fresh();
    expect(personProperties({ id: "u1", email: "a@example.com", name: "Ada", organization: { id: "o1", slug: "acme" } })).toEqual({
      email: "a@example.com",
      name: "Ada",
      auth_type: "user",
      organization_id: "o1",
      organization_slug: "acme",
    });
    expect(personProperties({ id: "u2", email: "b@example.com", name: null, organization: null })).toEqual({ email: "b@example.com", name: null, auth_type: "user" });
  });
});
