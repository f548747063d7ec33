// The reports sheet's benchmark against the real back end, three runs; each
// prints 1,000 reports from the list_reports answer to the painted list,
// against JSON.parse of the same answer text (goal <= 10).

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test, expect, useRealBackEnd } from "../../frontend/e2e/support/realBackEnd";
import { paintAgainstParse } from "./pageTiming";

useRealBackEnd();

const REPORT = readFileSync(fileURLToPath(new URL("../../src/reports/testdata/report_golden.json", import.meta.url)), "utf8");
const COUNT = 1000;
const LOADS = 7;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: the arrival time and text of each list_reports answer, and
// when the sheet's list was painted after it (a long list draws the rows
// near the view only).
function probe() {
  const w = window as unknown as { __answer?: { at: number; text: string }; __painted?: number; __inserted?: number };
  const original = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (this: WebSocket, type: string, listener: any, options?: any) {
    if (type === "message") {
      const wrapped = (e: MessageEvent) => {
        const text = String(e.data);
        if (text.startsWith('{"id"') && text.includes('\\"runs\\":[')) {
          // The probe's own reading is not counted.
          const answer = JSON.parse(text).ok;
          w.__answer = { at: performance.now(), text: answer };
          w.__painted = undefined;
        }
        listener(e);
      };
      return original.call(this, type, wrapped, options);
    }
    return original.call(this, type, listener, options);
  } as typeof WebSocket.prototype.addEventListener;
  new MutationObserver(() => {
    if (w.__answer && w.__painted === undefined && document.querySelector('[data-testid="reports-sheet"] [data-testid="report-item"]')) {
      w.__painted = -1;
      w.__inserted = performance.now() - w.__answer.at;
      requestAnimationFrame(() => setTimeout(() => (w.__painted = performance.now()), 0));
    }
  }).observe(document, { childList: true, subtree: true });
}

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ app }) => {
    const dir = join(app.home, `reports-bench-${run}`);
    mkdirSync(dir, { recursive: true });
    const file = join(dir, "procedure.yaml");
    writeFileSync(file, "name: Report Bench\nversion: 1.0.0\nmain:\n  - key: p0\n    name: Phase 0\n");
    const base = JSON.parse(REPORT);
    for (let i = 0; i < COUNT; i++) {
      const name = `2025-03-07_1425${String(i).padStart(4, "0")}_RUN_${String(i).padStart(8, "0")}_slot_${i % 4}`;
      mkdirSync(join(dir, "reports", name), { recursive: true });
      const runId = `${String(i).padStart(8, "0")}-0000-4000-8000-000000000000`;
      writeFileSync(join(dir, "reports", name, "report.json"), JSON.stringify({ ...base, run_id: runId, timestamp: base.timestamp + Math.floor(i / 4), duration_ms: i }, null, 2));
    }

    const page = await app.context.newPage();
    await page.addInitScript(probe);
    await page.goto(app.origin + `/studio?procedure=${encodeURIComponent(file)}`);
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: 30_000 });
    const paint: number[] = [];
    const inserted: number[] = [];
    const parse: number[] = [];
    for (let i = 0; i < LOADS; i++) {
      await page.getByTestId("header-reports").click();
      await page.waitForFunction(() => ((window as any).__painted ?? -1) > 0, null, { timeout: 60_000 });
      const { drawn, parsed } = await page.evaluate(paintAgainstParse);
      expect(await page.getByTestId("reports-sheet").getByTestId("report-item").count()).toBeLessThan(COUNT);
      paint.push(drawn);
      inserted.push(await page.evaluate(() => (window as unknown as { __inserted: number }).__inserted));
      parse.push(parsed);
      await page.keyboard.press("Escape");
      await expect(page.getByTestId("reports-sheet")).toHaveCount(0);
    }
    await page.close();
    console.log(
      `run ${run}: (a) ${COUNT} reports painted ${median(paint).toFixed(1)} ms after the list_reports answer vs JSON.parse ${median(parse).toFixed(2)} ms: ratio ${(median(paint) / median(parse)).toFixed(2)} (goal <= 10); its rows in the page ${median(inserted).toFixed(1)} ms after the answer`,
    );
  });
}
