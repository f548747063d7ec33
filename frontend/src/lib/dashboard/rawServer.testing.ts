// A bare HTTP server on 127.0.0.1 for the client's unit tests: records each
// request as sent and answers with what the test queued (a body text, or
// nothing at all for a silent server).

import { createServer, type IncomingHttpHeaders } from "node:http";
import { afterAll, beforeAll, beforeEach } from "vitest";

export type RawRequest = { method: string; path: string; query: URLSearchParams; headers: IncomingHttpHeaders; body: string };
export type RawAnswer = { status?: number; body: string } | "silent";

export type RawServer = {
  url: string;
  requests: RawRequest[];
  // Answers by path (the part before "?"); the default answers the rest.
  answers: Map<string, RawAnswer>;
  fallback: RawAnswer;
  close(): Promise<void>;
};

export async function startRawServer(): Promise<RawServer> {
  const raw: Omit<RawServer, "url" | "close"> = { requests: [], answers: new Map(), fallback: { body: "[]" } };
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const [path, query = ""] = (req.url ?? "").split("?");
      raw.requests.push({ method: req.method ?? "", path, query: new URLSearchParams(query), headers: req.headers, body: Buffer.concat(chunks).toString("utf8") });
      const answer = raw.answers.get(path) ?? raw.fallback;
      if (answer === "silent") return;
      res.writeHead(answer.status ?? 200, { "content-type": "application/json" });
      res.end(answer.body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return Object.assign(raw, {
    url: `http://127.0.0.1:${(server.address() as { port: number }).port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  });
}

// Makes the code under test believe it runs on the loopback test bridge,
// where plain HTTP to 127.0.0.1 is allowed.
export function pretendTestBridge(): void {
  (globalThis as { location?: unknown }).location = { protocol: "http:", hostname: "127.0.0.1", host: "127.0.0.1:1" };
}

// One server for a test file on the test bridge's loopback, emptied before
// each test and answering `fallback` to what the test did not queue.
export function useRawServer(fallback: RawAnswer): { readonly server: RawServer } {
  const holder = {} as { server: RawServer };
  beforeAll(async () => {
    pretendTestBridge();
    holder.server = await startRawServer();
  });
  afterAll(() => holder.server.close());
  beforeEach(() => {
    holder.server.requests.length = 0;
    holder.server.answers.clear();
    holder.server.fallback = fallback;
  });
  return holder;
}
