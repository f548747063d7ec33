// The command palette's benchmark against the real application (its test
// bridge, real workers from a .venv made by uv): 2,000 no-op Python phases
// over 2 slots (4,000 jobs). Three rounds of opening the palette with its
// chord, from the key press to the frame that shows it:
//  (a) during the run, in milliseconds (goal <= 100 ms), beside the same
//      opening on the idle page before the run as its baseline.
// ZR_BENCH_PROFILE=1 also prints the functions that took the most time
// (self time, from the browser's sampling profiler) while the palette was
// opened during the run.

import { test, expect, type Page } from "@playwright/test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BridgeApp } from "../../frontend/e2e/support/bridgeApp";
import { noopRunProcedure } from "./bridgeBench";
import { TRACE_CATEGORIES, topSelf, traceSummary } from "./traceSummary";

const PHASES = Number(process.env.ZR_BENCH_PHASES ?? 2000);
const SLOTS = ["slot_a", "slot_b"];
const OPENS = 5;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const range = (xs: number[]) => `${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)}`;

const fixture = (dir: string) => noopRunProcedure(dir, "Palette Bench", SLOTS, PHASES);

// In the page: the time from the palette chord's key press to the frame
// after the palette entered the document (looked for from the press on
// only: the run's own changes are many).
function probe() {
  const w = window as unknown as { __opened: number | null };
  window.addEventListener(
    "keydown",
    (e) => {
      if (!e.ctrlKey || e.key.toLowerCase() !== "k" || document.querySelector('[data-testid="command-palette"]')) return;
      const pressed = performance.now();
      w.__opened = null;
      const observer = new MutationObserver(() => {
        if (!document.querySelector('[data-testid="command-palette"]')) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => (w.__opened = performance.now() - pressed), 0));
      });
      observer.observe(document.body, { childList: true });
    },
    { capture: true },
  );
}

async function openOnce(page: Page): Promise<number> {
  await page.evaluate(() => ((window as unknown as { __opened: number | null }).__opened = null));
  await page.keyboard.press("Control+k");
  await page.waitForFunction(() => ((window as unknown as { __opened: number | null }).__opened ?? -1) >= 0, undefined, { timeout: 60_000 });
  const ms = await page.evaluate(() => (window as unknown as { __opened: number }).__opened);
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("command-palette")).toHaveCount(0);
  return ms;
}

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ page }) => {
    test.setTimeout(600_000);
    const app = new BridgeApp();
    await app.start();
    const root = mkdtempSync(join(tmpdir(), "zr-palette-bench-"));
    try {
      const file = fixture(root);
      await page.addInitScript(probe);
      await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
      await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: 60_000 });
      // The Python environment is made once before anything is measured.
      await page.waitForTimeout(3000);
      // The palette's code is fetched on its first opening.
      await openOnce(page);
      const idle: number[] = [];
      for (let i = 0; i < OPENS; i++) idle.push(await openOnce(page));

      await page.getByTestId("run-button").click();
      await expect(page.getByTestId("status-running")).toBeVisible({ timeout: 60_000 });
      // Into the run: the first jobs have come.
      await expect(page.getByTestId("job-counter")).toHaveText(/^[1-9]\d{2,}\//, { timeout: 120_000 });
      const profiling = process.env.ZR_BENCH_PROFILE === "1";
      const cdp = profiling ? await page.context().newCDPSession(page) : null;
      if (cdp) {
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
        await cdp.send("Profiler.start");
      }
      const tracing = process.env.ZR_BENCH_TRACE === "1";
      const browser = page.context().browser()!;
      const during: number[] = [];
      let stillRunning = true;
      for (let i = 0; i < OPENS && stillRunning; i++) {
        if (tracing && i === 1) await browser.startTracing(page, { categories: TRACE_CATEGORIES });
        during.push(await openOnce(page));
        if (tracing && i === 1) console.log(`run ${run}: trace of one opening (${during.at(-1)!.toFixed(0)} ms):\n  ${traceSummary(await browser.stopTracing()).join("\n  ")}`);
        stillRunning = (await page.getByTestId("status-running").count()) > 0;
      }
      if (cdp) {
        const { profile } = await cdp.send("Profiler.stop");
        console.log(`run ${run}: profile while opening during the run (self time):\n  ${topSelf(profile as never, 25).join("\n  ")}`);
      }
      const counter = await page.getByTestId("job-counter").textContent();
      await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: 300_000 });
      console.log(
        `run ${run}: (a) palette opened during the run ${median(during).toFixed(1)} ms (${range(during)}, ${during.length} opens, counter ${counter}${stillRunning ? "" : ", run ended"}) ` +
          `vs idle ${median(idle).toFixed(1)} ms (${range(idle)}): ratio ${(median(during) / median(idle)).toFixed(2)} (goal <= 100 ms)`,
      );
    } finally {
      await app.stop();
      rmSync(root, { recursive: true, force: true });
    }
  });
}
