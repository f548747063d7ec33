// The run view's benchmark against the real application (its test bridge,
// real workers from a .venv made by uv): 2,000 no-op Python phases over 4
// slots on as many workers as cores. Prints the job-event rate and
//  (a) the 95th-percentile frame time during the run, against the same
//      page's idle frames measured just before it (goal <= 2);
//  (b) from the last event to the final strip painted, against one idle
//      frame (goal <= 3);
//  (c) the store's work per job event (handler time), against a bare immer
//      update of one map entry (goal <= 3).

import { test, expect } from "@playwright/test";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { produce } from "immer";
import { BridgeApp } from "../../frontend/e2e/support/bridgeApp";
import { noopRunProcedure } from "./bridgeBench";

const PHASES = Number(process.env.ZR_BENCH_PHASES ?? 2000);
const SLOTS = ["slot_a", "slot_b", "slot_c", "slot_d"];
const ratio = (x: number, y: number) => (x / y).toFixed(2);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)]!;

const fixture = (dir: string) => noopRunProcedure(dir, "Run Bench", SLOTS, PHASES);

// In the page: frame times, and the time of the last job event received.
function probe() {
  const w = window as unknown as { __frames: number[]; __recording: boolean; __lastEvent: number; __events: number };
  w.__frames = [];
  w.__recording = false;
  w.__lastEvent = 0;
  w.__events = 0;
  // Both job events: "job-complete-event-wrapper" and "job-progress-event".
  const JOB_EVENT = '"event":"job-';
  let last = performance.now();
  const tick = (now: number) => {
    if (w.__recording) w.__frames.push(now - last);
    last = now;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url: string | URL, protocols?: string | string[]) {
      super(url, protocols);
      // As little work as the probe can do: it runs in the page it measures.
      this.addEventListener("message", (e) => {
        if (typeof e.data !== "string") return;
        let at = e.data.indexOf(JOB_EVENT);
        if (at < 0) return;
        w.__lastEvent = performance.now();
        for (; at >= 0; at = e.data.indexOf(JOB_EVENT, at + JOB_EVENT.length)) w.__events++;
      });
    }
  } as typeof WebSocket;
}

test("a run of 2,000 phases over 4 slots", async ({ page }) => {
  test.setTimeout(600_000);
  const app = new BridgeApp();
  await app.start();
  const root = mkdtempSync(join(tmpdir(), "zr-run-bench-"));
  try {
    const file = fixture(root);
    await page.addInitScript(probe);
    await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
    await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: 60_000 });
    // The Python environment is made once before anything is measured.
    await page.waitForTimeout(3000);
    console.log("studio loaded");

    type W = { __frames: number[]; __recording: boolean; __lastEvent: number; __events: number };
    const idle = await page.evaluate(async () => {
      const w = window as unknown as W;
      w.__frames = [];
      w.__recording = true;
      await new Promise((r) => setTimeout(r, 2000));
      w.__recording = false;
      return w.__frames;
    });

    await page.evaluate(() => {
      const w = window as unknown as W;
      w.__frames = [];
      w.__events = 0;
      w.__recording = true;
    });
    const started = Date.now();
    await page.getByTestId("run-button").click();
    console.log("run started");
    // The final strip: every segment of the run passed.
    const painted = await page.evaluate(
      (total) =>
        new Promise<{ paint: number; frames: number[]; lastEvent: number; events: number }>((resolve) => {
          const w = window as unknown as W;
          // The strip's segments are counted only once every job's two
          // events have come or the counter shows every job done: counting
          // 8,000 segments on each frame would take a share of the frames
          // measured.
          const counter = document.querySelector('[data-testid="job-counter"]');
          const check = () => {
            const all = w.__events >= 2 * total || counter?.textContent === `${total}/${total}`;
            const done = all ? document.querySelectorAll('[data-testid="strip-segment"][data-outcome="pass"]').length : 0;
            if (done >= total) {
              w.__recording = false;
              resolve({ paint: performance.now(), frames: w.__frames, lastEvent: w.__lastEvent, events: w.__events });
            } else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        }),
      PHASES * SLOTS.length,
    );
    const seconds = (Date.now() - started) / 1000;
    await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: 120_000 });

    // (c) in this process: the handlers on a plan of the same size.
    const { useRuntimeStore } = await import("../../frontend/src/stores/runtimeStore");
    const handlers = await import("../../frontend/src/stores/flows/runHandlers");
    useRuntimeStore.getState().updateExecution({ mode: "run", isRunning: true, slots: SLOTS.map((key) => ({ key, name: key })) });
    handlers.applyExecutionPlan({
      phases: Array.from({ length: PHASES }, (_, i) => ({ phase_key: `noop_${i}`, phase_name: `Noop ${i}`, stage_scope: "Main" as const })),
      plugs_all: [],
      plugs_each: [],
      slots: SLOTS,
      total_expected_jobs: PHASES * SLOTS.length,
    });
    const record = (i: number, slot: string) =>
      ({ job_id: `j${i}${slot}`, slot_id: slot, phase_key: `noop_${i}`, phase_name: "", stage_scope: "Main", outcome: "pass", logs: [], measurements: [], attachments: [], retry_count: 0 }) as never;
    const N = 4000;
    let t0 = performance.now();
    for (let i = 0; i < N; i++) handlers.handleJobComplete(record(i % PHASES, SLOTS[i % 4]!), undefined, SLOTS);
    const handlerMs = (performance.now() - t0) / N;
    let bare = { phases: structuredClone(useRuntimeStore.getState().execution.phases) } as { phases: Record<string, { slots: Record<string, string> }> };
    t0 = performance.now();
    for (let i = 0; i < N; i++) bare = produce(bare, (d) => void (d.phases[`noop_${i % PHASES}`]!.slots[SLOTS[i % 4]!] = "pass"));
    const bareMs = (performance.now() - t0) / N;

    const idleFrame = median(idle);
    console.log(
      [
        `job events: ${painted.events} in ${seconds.toFixed(1)} s: ${(painted.events / seconds).toFixed(0)} per second`,
        `(a) p95 frame during the run ${p95(painted.frames).toFixed(1)} ms vs idle p95 ${p95(idle).toFixed(1)} ms: ratio ${ratio(p95(painted.frames), p95(idle))} (goal <= 2)`,
        `(b) last event to final strip ${(painted.paint - painted.lastEvent).toFixed(1)} ms vs idle frame ${idleFrame.toFixed(1)} ms: ratio ${ratio(painted.paint - painted.lastEvent, idleFrame)} (goal <= 3)`,
        `(c) handler per job event ${(handlerMs * 1000).toFixed(1)} µs vs bare immer update ${(bareMs * 1000).toFixed(1)} µs: ratio ${ratio(handlerMs, bareMs)} (goal <= 3)`,
      ].join("\n"),
    );
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
