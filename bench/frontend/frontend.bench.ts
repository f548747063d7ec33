// The front end's benchmark, three runs; each prints
//  (a) gzipped JavaScript the home route loads before its first paint,
//      against a bare React 19 page built by the same Vite (goal <= 4);
//  (b) navigation to the header painted, against the bare page's first
//      paint (goal <= 1.5);
//  (c) a language switch of the frame to its next paint, against a click
//      on the idle frame to its next paint (goal <= 3); ZR_BENCH_TRACE=1
//      prints a trace of one switch, ZR_BENCH_PROFILE=1 the functions that
//      took the most time in it.

import { test, expect, type Page } from "@playwright/test";
import { readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { App } from "../../frontend/e2e/support/app";
import { PROFILE_CATEGORIES, TRACE_CATEGORIES, topSelf, traceProfile, traceSummary } from "./traceSummary";

// The embedded build, served by the real executable's test bridge.
const APP = fileURLToPath(new URL("../../frontend/dist", import.meta.url));
const BARE = fileURLToPath(new URL("./.out/bare", import.meta.url));
const LOADS = 15;
const SWITCHES = 20;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Records when the element with `testId` is first painted (the frame after
// it entered the document), and which scripts ended loading before the
// first contentful paint.
function paintProbe(testId: string) {
  const w = window as unknown as { __painted?: number };
  new MutationObserver((_, observer) => {
    if (document.querySelector(`[data-testid="${testId}"]`)) {
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => (w.__painted = performance.now()), 0));
    }
  }).observe(document, { childList: true, subtree: true });
}

async function load(page: Page, url: string, testId: string) {
  await page.goto(url);
  await page.waitForFunction(() => (window as unknown as { __painted?: number }).__painted !== undefined);
  await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
  return page.evaluate(() => {
    const fcp = performance.getEntriesByName("first-contentful-paint")[0].startTime;
    const scripts = (performance.getEntriesByType("resource") as PerformanceResourceTiming[])
      .filter((r) => r.initiatorType === "script" || r.name.endsWith(".js"))
      .filter((r) => r.responseEnd <= fcp)
      .map((r) => new URL(r.name).pathname);
    return { painted: (window as unknown as { __painted: number }).__painted, scripts };
  });
}

// The bare page, from a loopback server of its own.
async function serveBare(): Promise<{ url: string; close(): Promise<void> }> {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    const file = join(BARE, path === "/" ? "index.html" : path);
    try {
      const body = readFileSync(file);
      res.writeHead(200, { "content-type": file.endsWith(".js") ? "text/javascript" : "text/html" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(() => r())) };
}

const gzipped = (root: string, paths: string[]) => paths.reduce((n, p) => n + gzipSync(readFileSync(join(root, p))).length, 0);

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ browser }) => {
    const app = new App();
    await app.start();
    const bare = await serveBare();
    try {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.route("**/deployment.json", (route) =>
        route.fulfill({ contentType: "application/json", body: JSON.stringify({ defaultDashboardUrl: app.origin }) }),
      );

      // (a) and (b)
      const appTimes: number[] = [];
      const bareTimes: number[] = [];
      let appScripts: string[] = [];
      let bareScripts: string[] = [];
      await page.addInitScript(paintProbe, "app-header");
      for (let i = 0; i < LOADS; i++) {
        const a = await load(page, app.address("/"), "app-header");
        appTimes.push(a.painted);
        appScripts = a.scripts;
      }
      const barePage = await context.newPage();
      await barePage.addInitScript(paintProbe, "bare");
      for (let i = 0; i < LOADS; i++) {
        const b = await load(barePage, bare.url + "/", "bare");
        bareTimes.push(b.painted);
        bareScripts = b.scripts;
      }
      const appBytes = gzipped(APP, appScripts);
      const bareBytes = gzipped(BARE, bareScripts);
      expect(bareBytes).toBeGreaterThan(0);

      // (c), on the page in front (a hidden page paints once a second)
      await barePage.close();
      await page.bringToFront();
      await page.goto(app.address("/"));
      await expect(page.getByTestId("app-header")).toBeVisible();
      const switchTimes: number[] = [];
      const idleTimes: number[] = [];
      for (let i = 0; i < SWITCHES; i++) {
        const target = i % 2 === 0 ? "Deutsch" : "English";
        await page.getByRole("button", { name: /^(Account|Compte|Konto)$/ }).click();
        const item = page.getByRole("menuitemradio", { name: target });
        await expect(item).toBeVisible();
        const tracing = process.env.ZR_BENCH_TRACE === "1" && i === 5;
        const profiling = process.env.ZR_BENCH_PROFILE === "1" && i === 5;
        if (tracing || profiling) await browser.startTracing(page, { categories: profiling ? PROFILE_CATEGORIES : TRACE_CATEGORIES });
        switchTimes.push(
          await item.evaluate((el) => {
            const heading = document.querySelector("main p")!;
            const before = heading.textContent;
            return new Promise<number>((resolve) => {
              const start = performance.now();
              new MutationObserver((_, o) => {
                if (document.querySelector("main p")?.textContent !== before) {
                  o.disconnect();
                  requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
                }
              }).observe(document.querySelector("main")!, { childList: true, subtree: true, characterData: true });
              (el as HTMLElement).click();
            });
          }),
        );
        if (tracing || profiling) {
          const trace = await browser.stopTracing();
          if (tracing) console.log(`run ${run}: trace of one language switch (${switchTimes.at(-1)!.toFixed(0)} ms):\n  ${traceSummary(trace).join("\n  ")}`);
          if (profiling) {
            const profile = traceProfile(trace);
            console.log(`run ${run}: profile of one language switch (self time):\n  ${topSelf(profile, 30).join("\n  ")}`);
            console.log(`run ${run}: profile of one language switch (total time):\n  ${topSelf(profile, 50, true).join("\n  ")}`);
          }
        }
        idleTimes.push(
          await page.evaluate(
            () =>
              new Promise<number>((resolve) => {
                const start = performance.now();
                document.querySelector("main")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
                requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
              }),
          ),
        );
      }
      await context.close();

      const ratio = (x: number, y: number) => (x / y).toFixed(2);
      console.log(
        [
          `run ${run}:`,
          `(a) first-paint JS ${(appBytes / 1024).toFixed(1)} KiB gz vs bare ${(bareBytes / 1024).toFixed(1)} KiB: ratio ${ratio(appBytes, bareBytes)} (goal <= 4)`,
          `(b) header painted ${median(appTimes).toFixed(1)} ms vs bare ${median(bareTimes).toFixed(1)} ms: ratio ${ratio(median(appTimes), median(bareTimes))} (goal <= 1.5)`,
          `(c) language switch ${median(switchTimes).toFixed(1)} ms vs idle frame ${median(idleTimes).toFixed(1)} ms: ratio ${ratio(median(switchTimes), median(idleTimes))} (goal <= 3)`,
        ].join("\n  "),
      );
    } finally {
      await bare.close();
      await app.stop();
      app.dispose();
    }
  });
}
