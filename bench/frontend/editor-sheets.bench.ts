// The editor sheets' benchmark on a generated 2,000-phase procedure, each
// ratio against a baseline measured in the same run:
//  (a) a keystroke in the phase sheet's name field to the next paint,
//      against an idle frame (goal <= 2);
//  (b) the dependency picker's candidates with their loop marks on a
//      2,000-phase stage chained end to end, against the same list without
//      the marks (goal <= 3);
//  (c) a drop in a 100-component operator form to the next paint, against
//      an idle frame (goal <= 3); ZR_BENCH_TRACE=1 prints a trace of one.

import { test, expect, type Page } from "@playwright/test";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BridgeApp } from "../../frontend/e2e/support/bridgeApp";
import { candidatePhases, dependencyCandidates } from "../../frontend/src/components/sheets/dependencies";
import type { UiPhase } from "../../frontend/src/stores/procedure/phases";
import { TRACE_CATEGORIES, traceSummary } from "./traceSummary";

const PHASES = 2000;
const COMPONENTS = 100;
const SAMPLES = 30;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function procedureText(): string {
  const lines = ["name: Bench Procedure", "version: 1.0.0", "main:"];
  for (let i = 0; i < PHASES; i++) {
    lines.push(`  - name: Phase ${i}`, `    key: p${i}`);
    if (i > 0) lines.push(`    depends_on: [p${i - 1}]`);
    if (i === 0) {
      lines.push("    ui:", "      components:");
      for (let c = 0; c < COMPONENTS; c++) lines.push(`        - type: text_input`, `          key: field_${c}`, `          label: Field ${c}`);
    }
  }
  return lines.join("\n") + "\n";
}

// From now to the frame after the next one is painted.
const idleFrame = (page: Page) =>
  page.evaluate(
    () =>
      new Promise<number>((resolve) => {
        const t0 = performance.now();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - t0), 0));
      }),
  );

// Arms a probe: the next keydown's time to the following paint.
const armKeyProbe = (page: Page) =>
  page.evaluate(() => {
    const w = window as unknown as { __keyToPaint?: number | null };
    w.__keyToPaint = null;
    window.addEventListener(
      "keydown",
      () => {
        const t0 = performance.now();
        requestAnimationFrame(() => setTimeout(() => (w.__keyToPaint = performance.now() - t0), 0));
      },
      { capture: true, once: true },
    );
  });
const readKeyProbe = async (page: Page) => {
  await page.waitForFunction(() => (window as unknown as { __keyToPaint?: number | null }).__keyToPaint != null);
  return page.evaluate(() => (window as unknown as { __keyToPaint: number }).__keyToPaint);
};

function timeIt(fn: () => void, rounds: number): number {
  const t0 = performance.now();
  for (let i = 0; i < rounds; i++) fn();
  return (performance.now() - t0) / rounds;
}

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ page }) => {
    const app = new BridgeApp();
    const dir = mkdtempSync(join(tmpdir(), "zr-sheets-bench-"));
    const file = join(dir, "procedure.yaml");
    writeFileSync(file, procedureText());
    await app.start();
    try {
      await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
      await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: 120_000 });
      await page.getByRole("button", { name: "Configure Phase 0", exact: true }).click();
      const name = page.getByTestId("phase-name");
      await name.click();
      await name.press("End");

      const idle: number[] = [];
      for (let i = 0; i < SAMPLES; i++) idle.push(await idleFrame(page));
      const typing: number[] = [];
      for (let i = 0; i < SAMPLES; i++) {
        await armKeyProbe(page);
        await page.keyboard.press("x");
        typing.push(await readKeyProbe(page));
      }

      // (c) drops by keyboard in the 100-component list.
      await page.getByRole("dialog").locator("section > [role=button]").nth(3).click();
      const drops: number[] = [];
      for (let i = 0; i < 10; i++) {
        await page.getByTestId("component-grip-0").focus();
        await page.keyboard.press("Space");
        await page.keyboard.press("ArrowDown");
        await page.waitForTimeout(50);
        const tracing = process.env.ZR_BENCH_TRACE === "1" && i === 5;
        if (tracing) await page.context().browser()!.startTracing(page, { categories: TRACE_CATEGORIES });
        await armKeyProbe(page);
        await page.keyboard.press("Space");
        drops.push(await readKeyProbe(page));
        if (tracing) console.log(`run ${run}: trace of one drop (${drops.at(-1)!.toFixed(0)} ms):\n  ${traceSummary(await page.context().browser()!.stopTracing()).join("\n  ")}`);
      }
      const idleAgain: number[] = [];
      for (let i = 0; i < SAMPLES; i++) idleAgain.push(await idleFrame(page));

      // (b) the candidate list on the chained stage, in this process.
      const phases: UiPhase[] = Array.from({ length: PHASES }, (_, i) => ({
        id: `p${i}`,
        key: `p${i}`,
        name: `Phase ${i}`,
        enabled: true,
        stage: "main",
        depends_on: i === 0 ? [] : [`p${i - 1}`],
        plugs: [],
      }));
      const plain = () => candidatePhases(phases, phases[0]).map((p) => ({ key: p.key, name: p.name, selected: false, circular: false }));
      const marked = () => dependencyCandidates(phases, phases[0], []);
      timeIt(plain, 20);
      timeIt(marked, 20);
      const plainMs = median([1, 2, 3, 4, 5].map(() => timeIt(plain, 50)));
      const markedMs = median([1, 2, 3, 4, 5].map(() => timeIt(marked, 50)));

      const idleMs = median([...idle, ...idleAgain]);
      console.log(
        `run ${run}: (a) keystroke ${median(typing).toFixed(1)} ms / idle frame ${idleMs.toFixed(1)} ms = ${(median(typing) / idleMs).toFixed(2)} (goal <= 2); ` +
          `(b) marked candidates ${markedMs.toFixed(2)} ms / plain ${plainMs.toFixed(2)} ms = ${(markedMs / plainMs).toFixed(2)} (goal <= 3); ` +
          `(c) drop ${median(drops).toFixed(1)} ms / idle frame = ${(median(drops) / idleMs).toFixed(2)} (goal <= 3)`,
      );
    } finally {
      await app.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
