import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { verifyApiKey } from "./verify";
import { useRawServer, type RawServer } from "./rawServer.testing";

const KEY = "0D3F8A52-6c1e-4b7a-9f2d-1a2b3c4d5e6f";
const raw = useRawServer({ status: 401, body: "[]" });
let server: RawServer;
beforeEach(() => {
  server = raw.server;
});
afterEach(() => vi.useRealTimers());

const USERS = "/api/trpc/user.list";
const STATION = "/api/trpc/station.getCurrent";

describe("verifyApiKey", () => {
  it("refuses an empty or malformed key without a request", async () => {
    for (const [key, result] of [
      ["", { success: false, error: "API key is required" }],
      [" \t ", { success: false, error: "API key is required" }],
      ["not-a-uuid", { success: false, errorType: "invalid_format" }],
      ["0d3f8a52-6c1e-4b7a-9f2d-1a2b3c4d5e6", { success: false, errorType: "invalid_format" }],
      // A zero-width space is no blank: it stays part of the key.
      ["\u200b0d3f8a52-6c1e-4b7a-9f2d-1a2b3c4d5e6f", { success: false, errorType: "invalid_format" }],
      ["x".repeat(100_000), { success: false, errorType: "invalid_format" }],
    ] as const) {
      expect(await verifyApiKey(key, server.url)).toEqual(result);
    }
    expect(server.requests).toHaveLength(0);
  });

  it("tells a user key, a station key and a refused key apart", async () => {
    server.answers.set(USERS, { body: "[]" });
    // Unicode blanks around the key are blanks too.
    expect(await verifyApiKey(`\u2007 ${KEY}\u00a0\n`, `${server.url}///`)).toEqual({ success: true });
    const [users] = server.requests;
    expect(users.path).toBe(USERS);
    expect(users.query.get("batch")).toBe("1");
    expect(users.query.get("input")).toBe('{"0":{"json":{"current":true}}}');
    expect(users.headers.authorization).toBe(`Bearer ${KEY}`);
    expect(users.headers["content-type"]).toBe("application/json");

    server.answers.clear();
    server.answers.set(STATION, { body: '[{"result":{"data":{"json":{"id":"s"}}}}]' });
    expect(await verifyApiKey(KEY, server.url)).toEqual({ success: false, errorType: "wrong_api_key_type" });
    expect(server.requests.at(-1)?.query.get("input")).toBe('{"0":{"json":{}}}');

    for (const body of ['[{"error":{"json":{"message":"no","code":-32001}}}]', "<html>login</html>", "{}"]) {
      server.answers.set(STATION, { body });
      expect(await verifyApiKey(KEY, server.url), body).toEqual({ success: false, errorType: "invalid_credentials" });
    }
  });

  it("gives the connection error when the dashboard is unreachable or silent for 10 seconds", async () => {
    expect(await verifyApiKey(KEY, "http://127.0.0.1:9")).toEqual({ success: false, errorType: "network_error" });
    server.answers.set(USERS, "silent");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const pending = verifyApiKey(KEY, server.url);
    await vi.waitFor(() => expect(server.requests).toHaveLength(1), { interval: 5 });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await pending).toEqual({ success: false, errorType: "network_error" });
  });

  it("sends the key over plain HTTP only to the test bridge's loopback", async () => {
    expect(await verifyApiKey(KEY, "http://dashboard.example.org")).toEqual({ success: false, errorType: "https_required" });
  });
});
