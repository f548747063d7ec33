import { beforeEach, describe, expect, it } from "vitest";
import { createDashboardClient, dashboardHeaders, type DashboardClient } from "./client";
import { keyMayGoTo } from "./authConfig";
import { useRawServer, type RawServer } from "./rawServer.testing";

const KEY = "0d3f8a52-6c1e-4b7a-9f2d-1a2b3c4d5e6f";
const raw = useRawServer({ body: "[]" });
let server: RawServer;
let client: DashboardClient;

beforeEach(() => {
  server = raw.server;
  client = createDashboardClient({ dashboardUrl: `${server.url}//`, apiKey: KEY });
});

const ok = (json: unknown, meta?: unknown) => ({ result: { data: meta ? { json, meta } : { json } } });
const failure = (message: string, code: unknown = -32001) => ({ error: { json: { message, code, data: { code: "UNAUTHORIZED" } } } });
const answer = (path: string, body: unknown) => server.answers.set(path, { body: typeof body === "string" ? body : JSON.stringify(body) });
const outcome = (p: Promise<unknown>) => p.then((value) => ({ value }), (error: Error) => ({ error: error.message }));

describe("the dashboard client's requests", () => {
  it("sends queries of one turn as one GET with the paths joined and the inputs under 0, 1, ...", async () => {
    answer("/api/trpc/user.list,procedure.get", [ok([{ id: "u" }]), ok({ id: "p", name: "P" })]);
    const [users, procedure] = await Promise.all([client.query("user.list", { current: true }), client.query("procedure.get", { id: "p" })]);
    expect(users).toEqual([{ id: "u" }]);
    expect(procedure).toEqual({ id: "p", name: "P" });
    expect(server.requests).toHaveLength(1);
    const [r] = server.requests;
    expect(r.method).toBe("GET");
    expect(r.path).toBe("/api/trpc/user.list,procedure.get");
    expect(r.query.get("batch")).toBe("1");
    expect(JSON.parse(r.query.get("input")!)).toEqual({ 0: { json: { current: true } }, 1: { json: { id: "p" } } });
    expect(r.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(r.headers["x-vercel-protection-bypass"]).toBeUndefined();
  });

  it("encodes what JSON cannot carry with its path and kind, and a missing input as the undefined envelope", async () => {
    answer("/api/trpc/run.create", [ok({ id: "r" })]);
    const at = new Date("2026-01-02T03:04:05.000Z");
    await client.mutation("run.create", { started: at, part_number: undefined, phases: [{ tags: new Set(["a"]), "x.y": new Date(at) }] });
    const post = server.requests[0];
    expect(post.method).toBe("POST");
    expect(post.query.get("batch")).toBe("1");
    expect(post.headers["content-type"]).toBe("application/json");
    expect(JSON.parse(post.body)).toEqual({
      0: {
        json: { started: "2026-01-02T03:04:05.000Z", part_number: null, phases: [{ tags: ["a"], "x.y": "2026-01-02T03:04:05.000Z" }] },
        meta: { values: { started: ["Date"], part_number: ["undefined"], "phases.0.tags": ["set"], "phases.0.x\\.y": ["Date"] }, v: 1 },
      },
    });

    answer("/api/trpc/github.getInstallationToken", [ok({ token: "t", expires_at: "2026-01-01T00:00:00.000Z" }, { values: { expires_at: ["Date"] }, v: 1 })]);
    const token = (await client.query("github.getInstallationToken")) as { expires_at: Date };
    expect(token.expires_at).toBeInstanceOf(Date);
    expect(JSON.parse(server.requests[1].query.get("input")!)).toEqual({ 0: { json: null, meta: { values: ["undefined"], v: 1 } } });
  });

  it("reads answers the way the wire form says, whatever the HTTP status", async () => {
    const cases: [string, unknown, string, { value?: unknown; error?: string }, { value?: unknown; error?: string }][] = [
      ["a short array", [ok(1)], "", { value: 1 }, { error: "Missing result" }],
      ["one value for the whole batch", ok(7), "", { value: 7 }, { value: 7 }],
      ["an error with its message", [failure("Invalid API key"), ok(2)], "", { error: "Invalid API key" }, { value: 2 }],
      ["an error without a numeric code", [failure("boom", "X"), ok(2)], "", { error: "Unable to transform response from server" }, { value: 2 }],
      ["an element of neither form", [{ nothing: true }, ok(2)], "", { error: "Unable to transform response from server" }, { value: 2 }],
      ["an HTML page", "<html>sign in</html>", "json", { error: "json" }, { error: "json" }],
    ];
    for (const [what, body, errorPart, first, second] of cases) {
      server.answers.set("/api/trpc/a,b", { status: 500, body: typeof body === "string" ? body : JSON.stringify(body) });
      const [x, y] = await Promise.all([outcome(client.query("a", 1)), outcome(client.query("b", 2))]);
      for (const [got, want] of [[x, first], [y, second]] as const) {
        if (want.error !== undefined && errorPart) expect(got.error?.toLowerCase(), what).toContain(errorPart);
        else expect(got, what).toEqual(want);
      }
    }
    // A dashboard that cannot be reached.
    const gone = createDashboardClient({ dashboardUrl: "http://127.0.0.1:9", apiKey: KEY });
    expect((await outcome(gone.query("user.list", { current: true }))).error).toBeTruthy();
  });

  it("sends any number of calls in one request", async () => {
    server.fallback = { body: JSON.stringify(Array.from({ length: 50 }, (_, i) => ok(i))) };
    const values = await Promise.all(Array.from({ length: 50 }, (_, i) => client.query("procedure.get", { id: `p-${i}-${"x".repeat(200)}` })));
    expect(values).toEqual(Array.from({ length: 50 }, (_, i) => i));
    expect(server.requests).toHaveLength(1);
  });
});

describe("where the key may go", () => {
  it("sends the bypass header only to a preview host, and the key only over HTTPS or to the test bridge's loopback", () => {
    expect(dashboardHeaders("https://x.preview.zintrover.com", KEY, "s")["x-vercel-protection-bypass"]).toBe("s");
    expect(dashboardHeaders("https://app.zintrover.com", KEY, "s")["x-vercel-protection-bypass"]).toBeUndefined();
    expect(dashboardHeaders("https://x.preview.zintrover.com", KEY, null)["x-vercel-protection-bypass"]).toBeUndefined();
    for (const [url, bridge, allowed] of [
      ["https://app.zintrover.com", false, true],
      ["http://app.zintrover.com", false, false],
      ["http://127.0.0.1:8080", false, false],
      ["http://127.0.0.1:8080", true, true],
      ["http://localhost:8080", true, false],
      ["javascript:alert(1)", true, false],
      ["not an address", false, false],
    ] as const) {
      expect(keyMayGoTo(url, bridge), `${url} ${bridge}`).toBe(allowed);
    }
    expect(() => createDashboardClient({ dashboardUrl: "ftp://127.0.0.1", apiKey: KEY })).toThrow("https://");
  });
});
