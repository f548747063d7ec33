// The code editor and the dispatcher, three runs; each prints
//  (a) opening the YAML of a 2,000-phase procedure with 2,000 findings as
//      markers (press to markers painted), against setting the same text
//      and markers in a bare editor instance in the same page (goal <= 1.3);
//      also printed: the part after the file has been read (the editor's
//      own work) and, for reference, opening the execution sheet on the
//      same page (the modal sheet frame over 2,000 phase rows);
//  (b) the gzipped JavaScript the home route loads before its first paint,
//      against the same build with the code editor sheet left out
//      (goal 1.0 within 2%);
//  (c) a key press through the dispatcher to the next paint, against a
//      click on the idle frame to its next paint (goal <= 1.1).

import { test, expect, type Page } from "@playwright/test";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { ProcedureShell } from "../../frontend/e2e/support/procedureShell";
import { startStaticServer } from "../../frontend/e2e/support/staticServer";

const APP = fileURLToPath(new URL("../../frontend/dist-e2e", import.meta.url));
const NO_EDITOR = fileURLToPath(new URL("./.out/noeditor", import.meta.url));
const OPENS = 7;
const LOADS = 10;
const PRESSES = 30;
const PHASES = 2000;

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ratio = (x: number, y: number) => (x / y).toFixed(2);

// A procedure of 2,000 phases and one warning per phase at its name.
function bigProcedure(): { text: string; diagnostics: unknown[] } {
  const lines = ["name: Big", "version: 1.0.0", "main:"];
  const diagnostics: unknown[] = [];
  for (let i = 0; i < PHASES; i++) {
    lines.push(`  - name: Phase ${i}`, `    key: phase_${i}`);
    const line = lines.length - 1;
    diagnostics.push({ severity: "Warning", code: "bench", message: `finding ${i}`, start_line: line, start_column: 5, end_line: line, end_column: 12, source: "bench", related_info: [] });
  }
  return { text: lines.join("\n") + "\n", diagnostics };
}

class BigShell extends ProcedureShell {
  diagnostics: unknown[] = [];
  override async handleAsync(command: string, a: Record<string, any> = {}) {
    const answer = await super.handleAsync(command, a);
    if (command === "load_procedure" && answer.ok) {
      const value = answer.value as { validation: { is_valid: boolean; diagnostics: unknown[] } };
      value.validation = { ...value.validation, is_valid: true, diagnostics: this.diagnostics };
    }
    return answer;
  }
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
  test(`run ${run}`, async ({ browser }) => {
    const shell = new BigShell();
    const app = await startStaticServer(APP);
    const noEditor = await startStaticServer(NO_EDITOR);
    app.deployment = noEditor.deployment = { defaultDashboardUrl: "http://127.0.0.1:9" };
    const dir = mkdtempSync(join(tmpdir(), "zr-bench-"));
    const file = join(dir, "procedure.yaml");
    const big = bigProcedure();
    writeFileSync(file, big.text);
    shell.diagnostics = big.diagnostics;
    try {
      const context = await browser.newContext();
      await context.exposeBinding("__zrInvoke", (_s, command: string, args?: Record<string, any>) => shell.handleAsync(command, args));
      const page = await context.newPage();

      // (b)
      let appScripts: string[] = [];
      let baseScripts: string[] = [];
      for (let i = 0; i < LOADS; i++) appScripts = await firstPaintScripts(page, app.url + "/");
      for (let i = 0; i < LOADS; i++) baseScripts = await firstPaintScripts(page, noEditor.url + "/");
      const appBytes = gzipped(APP, appScripts);
      const baseBytes = gzipped(NO_EDITOR, baseScripts);
      expect(appScripts.some((s) => /Monaco|CodeEditorSheet/.test(s))).toBe(false);

      // (a)
      await page.goto(`${app.url}/studio?procedure=${encodeURIComponent(file)}`);
      await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: 60_000 });
      const openTimes: number[] = [];
      const bareTimes: number[] = [];
      const editorTimes: number[] = [];
      const sheetTimes: number[] = [];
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
          PHASES,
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
            async ({ text, diagnostics }) => {
              const monaco = (window as unknown as { __zrMonaco: any }).__zrMonaco;
              const div = document.createElement("div");
              div.style.cssText = "position:fixed;inset:0 0 0 25%;z-index:100";
              document.body.appendChild(div);
              const start = performance.now();
              const model = monaco.editor.createModel(text, "yaml");
              const editor = monaco.editor.create(div, { model, minimap: { enabled: false }, automaticLayout: true });
              monaco.editor.setModelMarkers(
                model,
                "bare",
                (diagnostics as any[]).map((d) => ({ severity: 4, startLineNumber: d.start_line, startColumn: d.start_column, endLineNumber: d.end_line, endColumn: d.end_column, message: d.message })),
              );
              await new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
              const ms = performance.now() - start;
              editor.dispose();
              model.dispose();
              div.remove();
              return ms;
            },
            { text: big.text, diagnostics: big.diagnostics },
          ),
        );
      }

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
      await context.close();
      console.log(
        [
          `run ${run}:`,
          `(a) open ${PHASES}-phase YAML with ${PHASES} markers ${median(openTimes).toFixed(1)} ms vs bare editor ${median(bareTimes).toFixed(1)} ms: ratio ${ratio(median(openTimes), median(bareTimes))} (goal <= 1.3)`,
          `    after the read ${median(editorTimes).toFixed(1)} ms: ratio ${ratio(median(editorTimes), median(bareTimes))}; the execution sheet on the same page opens in ${median(sheetTimes).toFixed(1)} ms`,
          `(b) home first-paint JS ${(appBytes / 1024).toFixed(2)} KiB gz vs without the editor ${(baseBytes / 1024).toFixed(2)} KiB: ratio ${(appBytes / baseBytes).toFixed(3)} (goal 1.0 within 2%)`,
          `(c) key press through the dispatcher ${median(pressTimes).toFixed(2)} ms vs idle frame ${median(idleTimes).toFixed(2)} ms: ratio ${ratio(median(pressTimes), median(idleTimes))} (goal <= 1.1)`,
        ].join("\n  "),
      );
    } finally {
      await app.close();
      await noEditor.close();
      shell.dispose();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
