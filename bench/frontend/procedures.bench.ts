// The procedure screens' benchmark against the real back end, three runs;
// each prints
//  (a) a 2,000-phase procedure from the load_procedure answer to the phase
//      list painted, against JSON.parse of the same answer text (goal <= 10);
//  (b) disabling one phase of it to the next paint, against a click on the
//      idle page to its next paint (goal <= 3);
//  (c) a 50-file template from the fake code host, against the same 50
//      requests bare through the HTTP plug-in (goal <= 1.2).
// ZR_BENCH_TRACE=1 prints a trace of one load of (a), ZR_BENCH_PROFILE=1 the
// functions that took the most time in it (a build without minifying names
// them: build dist-bridge so and set ZR_BRIDGE_DIST_BUILT=1).

import { mkdirSync, writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test, expect, useRealBackEnd } from "../../frontend/e2e/support/realBackEnd";
import { paintAgainstParse } from "./pageTiming";
import { PROFILE_CATEGORIES, TRACE_CATEGORIES, topSelf, traceProfile, traceSummary } from "./traceSummary";

useRealBackEnd();

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ratio = (x: number, y: number) => (x / y).toFixed(2);
const LOADS = 7;
const TOGGLES = 15;

// In the page: the arrival time and text of the load_procedure answer, and
// when the phase list was first painted.
function probe() {
  const w = window as unknown as { __answer?: { at: number; text: string }; __painted?: number };
  const original = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (this: WebSocket, type: string, listener: any, options?: any) {
    if (type === "message") {
      const wrapped = (e: MessageEvent) => {
        const text = String(e.data);
        if (text.includes('"procedure_dir"') && !w.__answer) {
          w.__answer = { at: performance.now(), text };
          performance.mark("answer");
        }
        listener(e);
      };
      return original.call(this, type, wrapped, options);
    }
    return original.call(this, type, listener, options);
  } as typeof WebSocket.prototype.addEventListener;
  new MutationObserver((_, observer) => {
    // The list is painted once its first rows are (a long list draws the
    // rows near the view only).
    if (document.querySelector('[data-testid="phases-section"] [data-phase-key="p0"]')) {
      observer.disconnect();
      requestAnimationFrame(() =>
        setTimeout(() => {
          w.__painted = performance.now();
          performance.mark("painted");
        }, 0),
      );
    }
  }).observe(document, { childList: true, subtree: true });
}

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ app }) => {
    const dir = join(app.home, `bench-${run}`);
    mkdirSync(dir, { recursive: true });
    const file = join(dir, "procedure.yaml");
    const phases = Array.from({ length: 2000 }, (_, i) => `  - key: p${i}\n    name: Phase ${i}\n    depends_on: [${i ? `p${i - 1}` : ""}]\n`).join("");
    writeFileSync(file, `name: Big\nversion: 1.0.0\nmain:\n${phases}`);
    const address = `/studio?procedure=${encodeURIComponent(file)}`;

    // (a)
    const page = await app.context.newPage();
    await page.addInitScript(probe);
    const paint: number[] = [];
    const parse: number[] = [];
    for (let i = 0; i < LOADS; i++) {
      const tracing = process.env.ZR_BENCH_TRACE === "1" && i === LOADS - 1;
      const profiling = process.env.ZR_BENCH_PROFILE === "1" && i === LOADS - 1;
      if (tracing || profiling) await app.context.browser()!.startTracing(page, { categories: profiling ? PROFILE_CATEGORIES : TRACE_CATEGORIES });
      await page.goto(app.origin + address);
      await page.waitForFunction(() => (window as any).__painted !== undefined, null, { timeout: 60000 });
      const { drawn, parsed } = await page.evaluate(paintAgainstParse);
      paint.push(drawn);
      parse.push(parsed);
      if (tracing || profiling) {
        const trace = await app.context.browser()!.stopTracing();
        if (tracing) console.log(`run ${run}: trace of one load (${drawn.toFixed(0)} ms from the answer):\n  ${traceSummary(trace).join("\n  ")}`);
        if (profiling) {
          const profile = traceProfile(trace, "answer", "painted");
          console.log(`run ${run}: profile of one load, from the answer to the paint (self time):\n  ${topSelf(profile, 30).join("\n  ")}`);
          console.log(`run ${run}: profile of one load, from the answer to the paint (total time):\n  ${topSelf(profile, 40, true).join("\n  ")}`);
        }
      }
    }

    // (b)
    await page.bringToFront();
    const toggle: number[] = [];
    const idle: number[] = [];
    for (let i = 0; i < TOGGLES; i++) {
      const sw = page.locator(`[data-phase-key="p${i}"] [data-testid="phase-enabled"]`);
      await expect(sw).toBeVisible();
      toggle.push(
        await sw.evaluate(
          (el) =>
            new Promise<number>((resolve) => {
              const start = performance.now();
              const before = el.getAttribute("data-state");
              new MutationObserver((_, o) => {
                if (el.getAttribute("data-state") !== before) {
                  o.disconnect();
                  requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0));
                }
              }).observe(el, { attributes: true });
              (el as HTMLElement).click();
            }),
        ),
      );
      idle.push(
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
    await page.waitForTimeout(1500); // the auto-save of the toggles

    // (c)
    const host = app.codeHost;
    host.mode = "ok";
    host.files.clear();
    for (let k = 0; k < 50; k++) host.files.set(`templates/1-hello-world/src/f${k}.py`, `# file ${k}\n${"x = 1\n".repeat(200)}`);
    const folder = join(app.home, "Documents", `template-${run}`);
    await page.goto(app.origin + "/");
    const templateTimes: number[] = [];
    const bareTimes: number[] = [];
    for (let k = 0; k < 3; k++) {
      rmSync(folder, { recursive: true, force: true });
      await app.dialogAnswers(page, [folder]);
      const start = Date.now();
      await page.getByTestId("template-helloWorld").click();
      await expect(page.getByTestId("runs-code-dialog")).toBeVisible({ timeout: 60000 });
      templateTimes.push(Date.now() - start);
      await page.getByRole("button", { name: "Cancel" }).click();
      const urls = [...host.files.keys()].map((p) => `${host.url}/repos/zintrover/framework/contents/${p}?ref=f00dfeed`);
      bareTimes.push(
        await page.evaluate(async (list) => {
          const socket = new WebSocket(`ws://${location.host}/ws?token=${sessionStorage.getItem("zr-bridge-token")}`);
          // A reply with bytes (a body) is one binary message: its header's
          // length, the header, then the bytes.
          socket.binaryType = "arraybuffer";
          await new Promise((r) => (socket.onopen = r));
          let id = 0;
          const ask = (cmd: string, args: object) =>
            new Promise<any>((resolve) => {
              const mine = ++id;
              const onMessage = (e: MessageEvent) => {
                const text =
                  e.data instanceof ArrayBuffer ? new TextDecoder().decode(new Uint8Array(e.data, 4, new DataView(e.data).getUint32(0, true))) : String(e.data);
                const m = JSON.parse(text);
                if (m.id !== mine) return;
                socket.removeEventListener("message", onMessage);
                resolve(m.ok);
              };
              socket.addEventListener("message", onMessage);
              socket.send(JSON.stringify({ id: mine, cmd, args }));
            });
          const start = performance.now();
          for (const url of list) {
            const rid = await ask("plugin:http|fetch", { clientConfig: { method: "GET", url, headers: [], data: null } });
            const sent = await ask("plugin:http|fetch_send", { rid });
            await ask("plugin:http|fetch_read_body", { rid: sent.rid });
          }
          const took = performance.now() - start;
          socket.close();
          return took;
        }, urls),
      );
    }
    await page.close();

    console.log(
      [
        `run ${run}:`,
        `(a) 2,000 phases painted ${median(paint).toFixed(1)} ms after the answer vs JSON.parse ${median(parse).toFixed(2)} ms: ratio ${ratio(median(paint), median(parse))} (goal <= 10)`,
        `(b) disable to paint ${median(toggle).toFixed(1)} ms vs idle frame ${median(idle).toFixed(1)} ms: ratio ${ratio(median(toggle), median(idle))} (goal <= 3)`,
        `(c) 50-file template ${median(templateTimes).toFixed(0)} ms vs 50 bare requests ${median(bareTimes).toFixed(0)} ms: ratio ${ratio(median(templateTimes), median(bareTimes))} (goal <= 1.2)`,
      ].join("\n  "),
    );
  });
}
