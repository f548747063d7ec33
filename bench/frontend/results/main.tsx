// The results benchmark's page: the run view's chart and an opened phase
// row, each beside its baseline, driven from results.bench.ts through
// window.__bench. Every call renders into a fresh root and resolves with
// the milliseconds from the start of the work to the next paint.

import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { Tooltip } from "radix-ui";
import { CartesianGrid, Legend, Line, LineChart, Tooltip as ChartTooltip, XAxis, YAxis } from "recharts";
import MultiDimChart from "../../../frontend/src/components/results/MultiDimChart";
import { PhaseRunBody } from "../../../frontend/src/components/run/PhaseRunBody";
import { handleJobComplete } from "../../../frontend/src/stores/flows/runHandlers";
import { useRuntimeStore } from "../../../frontend/src/stores/runtimeStore";
import type { UiPhase } from "../../../frontend/src/stores/procedure/phases";
import type { JobCompleteEvent, MeasurementSpec } from "../../../frontend/src/bindings";
import "./page.css";

const host = document.getElementById("root")!;
let root: Root | null = null;
const nextPaint = () => new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));

// The paint after the chart's lines are in the document (a chart that
// sizes itself to its box draws them a frame or more after mounting).
async function linesPainted(count: number): Promise<number> {
  for (let frame = 0; frame < 600; frame++) {
    const end = await nextPaint();
    if (host.querySelectorAll(".recharts-line-curve").length >= count) return end;
  }
  throw new Error("the chart drew no lines");
}

function mount(node: React.ReactNode): number {
  root?.unmount();
  host.replaceChildren();
  root = createRoot(host);
  const start = performance.now();
  flushSync(() => root!.render(<Tooltip.Provider>{node}</Tooltip.Provider>));
  return start;
}

// Three series of n points, the x values shuffled.
function axes(n: number) {
  const x = Array.from({ length: n }, (_, i) => (i * 7919) % n);
  return { x, a: x.map((v) => Math.sin(v / 50)), b: x.map((v) => Math.cos(v / 70)) };
}

async function ours(n: number): Promise<number> {
  const { x, a, b } = axes(n);
  const value = { x_axis: { data: x, legend: "t" }, y_axis: [{ data: a, legend: "A" }, { data: b, legend: "B" }] };
  const start = mount(<MultiDimChart value={value} />);
  return (await linesPainted(2)) - start;
}

// recharts alone, on rows already built and sorted.
async function bare(n: number): Promise<number> {
  const { x, a, b } = axes(n);
  const rows = x.map((t, i) => ({ t, A: a[i], B: b[i] })).sort((p, q) => p.t - q.t);
  const start = mount(
    <LineChart width={900} height={320} data={rows}>
      <CartesianGrid strokeDasharray="3 3" vertical={false} />
      <XAxis dataKey="t" />
      <YAxis domain={["dataMin", "dataMax"]} />
      <ChartTooltip />
      <Legend verticalAlign="top" />
      <Line type="linear" dataKey="A" stroke="#0ea5e9" strokeWidth={2} dot={false} isAnimationActive={false} />
      <Line type="linear" dataKey="B" stroke="#f59e0b" strokeWidth={2} dot={false} isAnimationActive={false} />
    </LineChart>,
  );
  return (await linesPainted(2)) - start;
}

// Five attempts of a phase with 200 measurements, as job-complete records.
const MEASUREMENTS = 200;
const declared: MeasurementSpec[] = Array.from({ length: MEASUREMENTS }, (_, i) => ({
  key: `m${i}`,
  name: `Measurement ${i}`,
  unit: "V",
  validators: [
    { operator: ">=", expected_value: 1 },
    { operator: "<=", expected_value: 5 },
  ],
}));
function recordsText(): string {
  const records: JobCompleteEvent[] = [];
  for (let attempt = 0; attempt < 5; attempt++) {
    records.push({
      job_id: `job-${attempt}`,
      slot_id: "slot_a",
      phase_key: "wide",
      phase_name: "Wide",
      stage_scope: "Main",
      outcome: attempt < 4 ? "fail" : "pass",
      action: "continue",
      next_action: null,
      measurements: declared.map((d, i) => ({
        name: d.key,
        value: { Numeric: 1 + ((i * 37 + attempt) % 500) / 100 + 0.000123 },
        unit: "V",
        timestamp: "2026-01-01T00:00:00Z",
        validators: [
          { operator: ">=", expected_value: 1, outcome: "PASS" },
          { operator: "<=", expected_value: 5, outcome: i % 10 === 0 && attempt < 4 ? "FAIL" : "PASS" },
        ],
        aggregations: null,
        description: null,
      })),
      attachments: [`a${attempt}.txt`],
      logs: Array.from({ length: 20 }, (_, i) => ({ timestamp: "2026-01-01T00:00:00Z", level: "info", message: `line ${i}`, file: null, line: null })),
      resource_metrics: null,
      retry_count: attempt,
      retry_limit: 4,
      started_at: "2026-01-01T00:00:00Z",
      completed_at: "2026-01-01T00:00:01Z",
      duration_ms: 1000,
      worker_id: 0,
      error: null,
    });
  }
  return JSON.stringify(records);
}
const TEXT = recordsText();
const phase: UiPhase = { id: "wide", key: "wide", name: "Wide", enabled: true, stage: "main", measurements: declared, plugs: [] };

function loadRun(): void {
  const store = useRuntimeStore.getState();
  store.clearExecutionState();
  store.updateExecution({ mode: "run", slots: [{ key: "slot_a", name: "A" }], phases: { wide: { name: "Wide", status: "pending", slots: { slot_a: "pending" }, jobStats: {} } } });
  for (const record of JSON.parse(TEXT) as JobCompleteEvent[]) handleJobComplete(record, undefined, ["slot_a"]);
}

// The opened row's first paint, and the paint with all its measurements.
// Also the work alone: rendered and laid out, without the wait for the
// display's next frame.
async function openRow(): Promise<{ first: number; all: number; work: number }> {
  loadRun();
  const start = mount(<PhaseRunBody phase={phase} />);
  void host.getBoundingClientRect();
  const work = performance.now() - start;
  const first = (await nextPaint()) - start;
  for (let frame = 0; frame < 600; frame++) {
    const end = await nextPaint();
    if (host.querySelectorAll('[data-testid="measurement-row"]').length === MEASUREMENTS) return { first, all: end - start, work };
  }
  throw new Error("the row did not show its measurements");
}

function parseRecords(): number {
  const start = performance.now();
  const records = JSON.parse(TEXT) as unknown[];
  if (records.length !== 5) throw new Error("bad records");
  return performance.now() - start;
}

(window as unknown as { __bench: unknown }).__bench = { ours, bare, openRow, parseRecords, ready: true };
