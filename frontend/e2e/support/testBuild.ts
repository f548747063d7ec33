// Serves the test build (dist-e2e) in place of the embedded page for one
// page of the bridge's origin; the bridge's socket stays the real one.

import type { Page } from "@playwright/test";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const DIST = fileURLToPath(new URL("../../dist-e2e", import.meta.url));
const TYPES: Record<string, string> = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".ico": "image/x-icon" };

export async function useTestBuild(page: Page, origin: string): Promise<void> {
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/ws" || path === "/deployment.json") return route.fallback();
    const file = normalize(join(DIST, path));
    const served = file.startsWith(DIST) && extname(file) !== "" ? file : join(DIST, "index.html");
    try {
      await route.fulfill({ status: 200, contentType: TYPES[extname(served)] ?? "application/octet-stream", body: await readFile(served) });
    } catch {
      await route.fulfill({ status: 404 });
    }
  });
}
