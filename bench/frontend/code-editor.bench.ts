// The code editor and the dispatcher, three runs; each prints
//  (a) opening the YAML of a 2,000-phase procedure with 2,000 findings as
//      markers (press to markers painted), against setting the same text
//      and markers in a bare editor instance in the same page (goal <= 1.3);
//      also printed: the part after the file has been read (the editor's
//      own work) and, for reference, opening the execution sheet over the
//      2,000 phase rows of the same procedure without its faults;
//  (b) the gzipped JavaScript the home route loads before its first paint,
//      against the same build with the code editor sheet left out
//      (goal 1.0 within 2%);
//  (c) a key press through the dispatcher to the next paint, against a
//      click on the idle frame to its next paint (goal <= 1.1).

// Against the real back end: the findings are its own, of a procedure
// folder in which every phase depends on a key no phase has.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test, expect, useRealBackEnd, BRIDGE_DIST } from "../../frontend/e2e/support/realBackEnd";
import { bridgeInvoke } from "../../frontend/e2e/support/bridgeInvoke";
import { toMarkers } from "../../frontend/src/components/codeEditor/setup";
import type { LoadProcedureResponse } from "../../frontend/src/bindings";

useRealBackEnd();

const NO_EDITOR = fileURLToPath(new URL("./.out/noeditor", import.meta.url));
const OPENS = 7;
const LOADS = 10;
const PRESSES = 30;
const PHASES = 2000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ratio = (x: number, y: number) => (x / y).toFixed(2);

// A procedure of 2,000 phases; with `faults`, each depends on a missing key.
function bigProcedure(faults: boolean): string {
  const lines = ["name: Big", "version: 1.0.0", "main:"];
  for (let i = 0; i < PHASES; i++) {
    lines.push(`  - name: Phase ${i}`, `    key: phase_${i}`);
    if (faults) lines.push(`    depends_on: [missing_${i}]`);
  }
  return lines.join("\n") + "\n";
}

async function firstPaintScripts(page: Page, url: string): Promise<string[]> {
  await page.goto(url);
  await expect(page.getByTestId("app-header")).toBeVisible();
  await page.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length > 0);
  return page.evaluate(() => {
    const fcp = performance.getEntriesByName("first-contentful-paint")[0].startTime;
    return (performance.getEntriesByType("resource") as PerformanceResourceTiming[])
      .filter((r) => r.name.endsWith(".js") && r.responseEnd <= fcp)
      .map((r) => new URL(r.name).pathname);
  });
}
const gzipped = (root: string, paths: string[]) => paths.reduce((n, p) => n + gzipSync(readFileSync(join(root, p))).length, 0);

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ app }) => {
    const dir = join(app.home, `code-bench-${run}`);
    const validDir = join(app.home, `code-bench-${run}-valid`);
    mkdirSync(dir, { recursive: true });
    mkdirSync(validDir, { recursive: true });
    const file = join(dir, "procedure.yaml");
    const validFile = join(validDir, "procedure.yaml");
    const text = bigProcedure(true);
    writeFileSync(file, text);
    writeFileSync(validFile, bigProcedure(false));

    const page = await app.context.newPage();
    // The page's editor lends itself to the bare instance as a global.
    await page.addInitScript(() => ((window as unknown as { MonacoEnvironment: unknown }).MonacoEnvironment = { globalAPI: true }));

    // (b)
    let appScripts: string[] = [];
    let baseScripts: string[] = [];
    await app.serve(NO_EDITOR);
    for (let i = 0; i < LOADS; i++) baseScripts = await firstPaintScripts(page, app.origin + "/");
    await app.serve(BRIDGE_DIST);
    for (let i = 0; i < LOADS; i++) appScripts = await firstPaintScripts(page, app.origin + "/");
    const appBytes = gzipped(BRIDGE_DIST, appScripts);
    const baseBytes = gzipped(NO_EDITOR, baseScripts);
    expect(appScripts.some((s) => /Monaco|CodeEditorSheet/.test(s))).toBe(false);

    // (a)
    const { validation } = (await bridgeInvoke(page, "load_procedure", { procedureFile: file })) as LoadProcedureResponse;
    const markers = toMarkers(validation.diagnostics);
    expect(markers.length).toBeGreaterThanOrEqual(PHASES);
    await page.goto(`${app.origin}/studio?procedure=${encodeURIComponent(file)}`);
    await expect(page.getByTestId("yaml-error")).toBeVisible({ timeout: 60_000 });
    const openTimes: number[] = [];
    const bareTimes: number[] = [];
    const editorTimes: number[] = [];
    for (let i = 0; i < OPENS; i++) {
      await page.locator("body").click({ position: { x: 5, y: 200 } });
      const { ms, afterRead } = await page.evaluate(
        (count) =>
          new Promise<{ ms: number; afterRead: number }>((resolve) => {
            const start = performance.now();
            let read = 0;
            const done = () => {
              if (!read && document.querySelector('[data-loaded="true"]')) read = performance.now();
              const host = document.querySelector('[data-testid="code-editor"]');
              const markers = host?.getAttribute("data-markers");
              if (markers && markers.split(" ").length === count && host!.querySelector(".view-line")) {
                requestAnimationFrame(() => setTimeout(() => resolve({ ms: performance.now() - start, afterRead: performance.now() - (read || start) }), 0));
                return true;
              }
              return false;
            };
            new MutationObserver((_, o) => done() && o.disconnect()).observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["data-markers"] });
            window.dispatchEvent(new KeyboardEvent("keydown", { key: "e", ctrlKey: true, bubbles: true }));
          }),
        markers.length,
      );
      // The first opening also fetches the editor.
      if (i > 0) {
        openTimes.push(ms);
        editorTimes.push(afterRead);
      }
      await page.keyboard.press("Escape");
      await expect(page.getByRole("dialog")).toHaveCount(0);
      await page.waitForTimeout(400);

      bareTimes.push(
        await page.evaluate(
          async ({ text, markers }) => {
            const monaco = (window as unknown as { monaco: any }).monaco;
            const div = document.createElement("div");
            div.style.cssText = "position:fixed;inset:0 0 0 25%;z-index:100";
            document.body.appendChild(div);
            const start = performance.now();
            const model = monaco.editor.createModel(text, "yaml");
            const editor = monaco.editor.create(div, { model, minimap: { enabled: false }, automaticLayout: true });
            monaco.editor.setModelMarkers(model, "bare", markers);
            await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            const ms = performance.now() - start;
            editor.dispose();
            model.dispose();
            div.remove();
            return ms;
          },
          { text, markers },
        ),
      );
    }

    // The execution sheet and (c), on the same procedure without its faults.
    await page.goto(`${app.origin}/studio?procedure=${encodeURIComponent(validFile)}`);
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: 60_000 });
    const sheetTimes: number[] = [];
    for (let i = 0; i < OPENS; i++) {
      sheetTimes.push(
        await page.evaluate(
          () =>
            new Promise<number>((resolve) => {
              const start = performance.now();
              new MutationObserver((_, o) => {
                if (!document.querySelector('[data-testid="python-environment"]')) return;
                o.disconnect();
                requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
              }).observe(document.body, { childList: true, subtree: true });
              (document.querySelector('[data-testid="execution-configure"]') as HTMLElement).click();
            }),
        ),
      );
      await page.keyboard.press("Escape");
      await expect(page.getByRole("dialog")).toHaveCount(0);
    }

    // (c): a chord no entry carries goes through the whole list.
    const pressTimes: number[] = [];
    const idleTimes: number[] = [];
    for (let i = 0; i < PRESSES; i++) {
      pressTimes.push(
        await page.evaluate(async () => {
          const start = performance.now();
          window.dispatchEvent(new KeyboardEvent("keydown", { key: "q", ctrlKey: true, bubbles: true }));
          await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - start;
        }),
      );
      idleTimes.push(
        await page.evaluate(async () => {
          const start = performance.now();
          document.querySelector("main")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
          await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          return performance.now() - start;
        }),
      );
    }
    console.log(
      [
        `run ${run}:`,
        `(a) open ${PHASES}-phase YAML with ${markers.length} markers ${median(openTimes).toFixed(1)} ms vs bare editor ${median(bareTimes).toFixed(1)} ms: ratio ${ratio(median(openTimes), median(bareTimes))} (goal <= 1.3)`,
        `    after the read ${median(editorTimes).toFixed(1)} ms: ratio ${ratio(median(editorTimes), median(bareTimes))}; the execution sheet over the same phases opens in ${median(sheetTimes).toFixed(1)} ms`,
        `(b) home first-paint JS ${(appBytes / 1024).toFixed(2)} KiB gz vs without the editor ${(baseBytes / 1024).toFixed(2)} KiB: ratio ${(appBytes / baseBytes).toFixed(3)} (goal 1.0 within 2%)`,
        `(c) key press through the dispatcher ${median(pressTimes).toFixed(2)} ms vs idle frame ${median(idleTimes).toFixed(2)} ms: ratio ${ratio(median(pressTimes), median(idleTimes))} (goal <= 1.1)`,
      ].join("\n  "),
    );
    await page.close();
  });
}
