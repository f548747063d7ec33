// Product analytics and the first load, three runs; each prints the
// gzipped JavaScript the home route loads before its first paint, with
// analytics unconfigured and configured (an ingestion sink on 127.0.0.1),
// against the same build with the analytics module left out (the frame's
// baseline; goal 1.0 within 2% for both). The configured page must still
// fetch the client, after the first paint.

import { test, expect, type Page } from "@playwright/test";
import { readFile } from "node:fs/promises";
import { readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { extname, join, normalize } from "node:path";
import { App } from "../../frontend/e2e/support/app";
import { TYPES } from "../../frontend/e2e/support/staticServer";
import { asTheWindow, startAnalyticsSink } from "../../frontend/e2e/support/analyticsSink";

const APP = fileURLToPath(new URL("../../frontend/dist", import.meta.url));
const BASELINE = fileURLToPath(new URL("./.out/noanalytics", import.meta.url));
const LOADS = 10;
const CLIENT_CHUNK = /module\.full\.no-external/;

type Scripts = { beforePaint: string[]; all: string[] };

// Serves `root` in place of the embedded page on the bridge's origin (the
// bridge's socket and the deployment settings stay the test's).
async function serve(page: Page, origin: string, root: string, deployment: () => Record<string, unknown>): Promise<void> {
  await page.unrouteAll({ behavior: "wait" });
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/ws") return route.fallback();
    if (path === "/deployment.json") return route.fulfill({ contentType: "application/json", body: JSON.stringify(deployment()) });
    const file = normalize(join(root, path));
    const served = file.startsWith(root) && extname(file) !== "" ? file : join(root, "index.html");
    await route.fulfill({ status: 200, contentType: TYPES[extname(served)] ?? "application/octet-stream", body: await readFile(served) });
  });
}

async function firstLoad(page: Page, url: string): Promise<Scripts> {
  await page.goto(url);
  await expect(page.getByTestId("app-header")).toBeVisible();
  await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
  await page.waitForTimeout(300);
  return page.evaluate(() => {
    const fcp = performance.getEntriesByName("first-contentful-paint")[0].startTime;
    const scripts = (performance.getEntriesByType("resource") as PerformanceResourceTiming[]).filter((r) => r.name.endsWith(".js"));
    return {
      beforePaint: scripts.filter((r) => r.responseEnd <= fcp).map((r) => new URL(r.name).pathname),
      all: scripts.map((r) => new URL(r.name).pathname),
    };
  });
}

const gzipped = (root: string, paths: string[]) => paths.reduce((n, p) => n + gzipSync(readFileSync(join(root, p))).length, 0);

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ browser }) => {
    const app = new App();
    await app.start();
    const sink = await startAnalyticsSink();
    try {
      const page = await browser.newPage();
      await asTheWindow(page);
      // The first visit takes the bridge's cookie.
      await page.goto(app.address("/"));
      await expect(page.getByTestId("app-header")).toBeVisible();
      const plain = { defaultDashboardUrl: app.origin };
      const withAnalytics = { ...plain, analyticsKey: "phc_BenchKeyOnly0123456789abcdefghijklmnopqrstuvw", analyticsHost: sink.url };

      const measure = async (root: string, deployment: Record<string, unknown>) => {
        await serve(page, app.origin, root, () => deployment);
        let last: Scripts = { beforePaint: [], all: [] };
        for (let i = 0; i < LOADS; i++) last = await firstLoad(page, app.origin + "/");
        return last;
      };
      const baseline = await measure(BASELINE, plain);
      const unconfigured = await measure(APP, plain);
      const configured = await measure(APP, withAnalytics);

      expect(unconfigured.all.some((s) => CLIENT_CHUNK.test(s))).toBe(false);
      expect(configured.all.some((s) => CLIENT_CHUNK.test(s))).toBe(true);
      expect(configured.beforePaint.some((s) => CLIENT_CHUNK.test(s))).toBe(false);
      await expect.poll(() => sink.named("$pageview").length).toBeGreaterThan(0);

      const baseBytes = gzipped(BASELINE, baseline.beforePaint);
      const offBytes = gzipped(APP, unconfigured.beforePaint);
      const onBytes = gzipped(APP, configured.beforePaint);
      const kib = (n: number) => `${(n / 1024).toFixed(1)} KiB`;
      console.log(
        [
          `run ${run}: home route's first-load JS (gzipped) vs the build without analytics (${kib(baseBytes)}; goal 1.0 within 2%)`,
          `unconfigured ${kib(offBytes)}: ratio ${(offBytes / baseBytes).toFixed(3)}`,
          `configured   ${kib(onBytes)}: ratio ${(onBytes / baseBytes).toFixed(3)} (client fetched after the first paint)`,
        ].join("\n  "),
      );
      await page.close();
    } finally {
      await sink.close();
      await app.stop();
      app.dispose();
    }
  });
}
