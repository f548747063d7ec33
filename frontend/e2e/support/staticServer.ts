// Serves the browser tests' build on 127.0.0.1: files of dist-e2e, the page
// for any address without a file (client-side routes), and the deployment
// settings the test sets.

import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import type { AddressInfo } from "node:net";

export const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

export type StaticServer = { url: string; deployment: Record<string, unknown>; close(): Promise<void> };

export async function startStaticServer(root: string): Promise<StaticServer> {
  const state = { deployment: {} as Record<string, unknown> };
  const server: Server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (path === "/deployment.json") {
      res.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
      res.end(JSON.stringify(state.deployment));
      return;
    }
    const file = normalize(join(root, path));
    const inside = file.startsWith(root) && extname(file) !== "";
    try {
      const served = inside ? file : join(root, "index.html");
      const body = await readFile(served);
      res.writeHead(200, { "content-type": TYPES[extname(served)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    get deployment() {
      return state.deployment;
    },
    set deployment(value) {
      state.deployment = value;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
