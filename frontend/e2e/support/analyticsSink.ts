// An analytics ingestion service on 127.0.0.1 for the browser tests: it
// answers every request (CORS for any origin), records it, and decodes
// what the client posts (gzip, the Base64 form field or plain JSON, one
// event or a batch) into events.

import type { BrowserContext, Page } from "@playwright/test";
import { createServer, type Server } from "node:http";
import { gunzipSync } from "node:zlib";
import type { AddressInfo } from "node:net";

export type SinkEvent = { event: string; distinct_id?: string; properties: Record<string, any>; $set?: Record<string, any>; $set_once?: Record<string, any> };

export type AnalyticsSink = {
  url: string;
  // Every request, as "METHOD /path".
  requests: string[];
  events: SinkEvent[];
  // Bodies that could not be read as events (a failing test shows them).
  unreadable: string[];
  named(event: string): SinkEvent[];
  close(): Promise<void>;
};

function decode(body: Buffer, contentType: string): unknown {
  let bytes = body;
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) bytes = gunzipSync(bytes);
  let text = bytes.toString("utf8");
  if (contentType.includes("form-urlencoded") || text.startsWith("data=")) {
    const data = new URLSearchParams(text).get("data") ?? "";
    text = /^[\[{]/.test(data) ? data : Buffer.from(data, "base64").toString("utf8");
  }
  return JSON.parse(text);
}

function eventsOf(value: unknown): SinkEvent[] {
  if (Array.isArray(value)) return value.flatMap(eventsOf);
  if (value && typeof value === "object") {
    const record = value as Record<string, unknown>;
    if (Array.isArray(record.batch)) return eventsOf(record.batch);
    if (typeof record.event === "string") return [{ properties: {}, ...record } as SinkEvent];
  }
  return [];
}

export async function startAnalyticsSink(): Promise<AnalyticsSink> {
  const sink: AnalyticsSink = {
    url: "",
    requests: [],
    events: [],
    unreadable: [],
    named: (event) => sink.events.filter((e) => e.event === event),
    close: async () => {},
  };
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const path = new URL(req.url ?? "/", "http://x").pathname;
      sink.requests.push(`${req.method} ${path}`);
      const body = Buffer.concat(chunks);
      if (req.method === "POST" && body.length > 0 && !path.startsWith("/flags")) {
        try {
          sink.events.push(...eventsOf(decode(body, req.headers["content-type"] ?? "")));
        } catch {
          sink.unreadable.push(`${path}: ${body.subarray(0, 200).toString("base64")}`);
        }
      }
      res.writeHead(200, {
        "content-type": "application/json",
        "access-control-allow-origin": req.headers.origin ?? "*",
        "access-control-allow-credentials": "true",
        "access-control-allow-headers": req.headers["access-control-request-headers"] ?? "*",
        "access-control-allow-methods": "GET, POST, OPTIONS",
      });
      res.end(path.startsWith("/flags") ? JSON.stringify({ featureFlags: {}, flags: {} }) : "{}");
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  sink.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  sink.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return sink;
}

// Makes the browser look like the application's window to the client,
// which drops what an automated or headless browser sends as a robot's.
export async function asTheWindow(target: BrowserContext | Page): Promise<void> {
  await target.addInitScript(() => {
    const agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
    Object.defineProperty(Navigator.prototype, "webdriver", { get: () => false });
    Object.defineProperty(Navigator.prototype, "userAgent", { get: () => agent });
    Object.defineProperty(Navigator.prototype, "userAgentData", { get: () => undefined });
  });
}
