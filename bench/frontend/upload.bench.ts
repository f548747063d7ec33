// The report upload's benchmark, in one run of the real back end and the
// fake dashboard:
//  (a) a report with 20 attachments of 1 MB sent from the reports sheet
//      (first upload.initialize to the run.update answer), against the same
//      20 PUTs of the same bytes made bare from the page to the same fake
//      (goal <= 1.5); the upload's PUTs go out from the back end, which
//      reads each file as it sends it;
//  (b) converting a report of 1,000 phases x 20 measurements into the run
//      record, against JSON.parse of that report's text (goal <= 1.5).

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test, expect, useRealBackEnd } from "../../frontend/e2e/support/realBackEnd";
import { startFakeDashboard } from "../../frontend/e2e/support/fakeDashboard";
import { signInManually } from "../../frontend/e2e/support/reports";
import { convertReportToRun } from "../../frontend/src/lib/dashboard/runRecord";
import { readFrame } from "../../frontend/src/shell/transport";

useRealBackEnd();

const REPORT = JSON.parse(readFileSync(fileURLToPath(new URL("../../src/reports/testdata/report_golden.json", import.meta.url)), "utf8"));
const ROUNDS = 3;
const FILES = 20;
const MB = 1 << 20;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: when the upload's first upload.initialize went out and its
// run.update answered, and how long each read_attachment_file took from
// request to reply. `read` is the transport's frame reader.
function probe(read: typeof readFrame) {
  const w = window as unknown as { __upload: { first?: number; done?: number; reads: number[] } };
  w.__upload = { reads: [] };
  const original = window.fetch;
  window.fetch = async function (input: RequestInfo | URL, init?: RequestInit) {
    const url = String(input instanceof Request ? input.url : input);
    if (url.includes("upload.initialize") && w.__upload.first === undefined) w.__upload.first = performance.now();
    const response = await original.call(this, input, init);
    if (url.includes("run.update")) w.__upload.done = performance.now();
    return response;
  } as typeof fetch;
  const sent = new Map<number, number>();
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (this: WebSocket, data: string) {
    if (typeof data === "string" && data.includes('"cmd":"read_attachment_file"')) sent.set(JSON.parse(data).id, performance.now());
    return send.call(this, data);
  } as typeof WebSocket.prototype.send;
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (this: WebSocket, type: string, listener: any, options?: any) {
    if (type !== "message") return add.call(this, type, listener, options);
    return add.call(
      this,
      type,
      (e: MessageEvent) => {
        // A file's bytes come as a binary message whose header carries the id.
        const text = e.data instanceof ArrayBuffer ? read(e.data).header : String(e.data);
        const id = Number(/^\{"id":(\d+)/.exec(text)?.[1]);
        if (sent.has(id)) {
          w.__upload.reads.push(performance.now() - sent.get(id)!);
          sent.delete(id);
        }
        listener(e);
      },
      options,
    );
  } as typeof WebSocket.prototype.addEventListener;
}

test("report upload and conversion", async ({ app }) => {
  const fake = await startFakeDashboard();
  try {
    const dir = join(app.home, "upload-bench");
    const runDir = join(dir, "reports", "bench_slot_1");
    mkdirSync(runDir, { recursive: true });
    writeFileSync(join(dir, "procedure.yaml"), "id: proc-1\nname: Upload Bench\nversion: 1.0.0\nmain:\n  - key: p0\n    name: Phase 0\n");
    const files = Array.from({ length: FILES }, (_, i) => Buffer.from(Array.from({ length: MB }, (_, j) => (j * 7 + i) & 0xff)));
    files.forEach((bytes, i) => writeFileSync(join(runDir, `trace_${String(i).padStart(2, "0")}.bin`), bytes));
    const writeReport = () => writeFileSync(join(runDir, "report.json"), JSON.stringify({ ...REPORT, run_id: "bbbbbbbb-0000-4000-8000-000000000000", dashboard: null }, null, 2));

    const page = await app.context.newPage();
    await page.addInitScript(`(${probe})(${readFrame});`);
    await page.goto(app.origin + `/studio?procedure=${encodeURIComponent(join(dir, "procedure.yaml"))}`);
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: 30_000 });
    await page.getByTestId("header-reports").click();
    await signInManually(page, fake.url);
    await page.keyboard.press("Escape");

    const upload: number[] = [];
    const reads: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      writeReport();
      fake.runUpdates.length = 0;
      await page.evaluate(() => ((window as any).__upload = { reads: [] }));
      await page.getByTestId("header-reports").click();
      await page.getByTestId("upload-start").click();
      await expect.poll(() => fake.runUpdates.length, { timeout: 120_000 }).toBe(1);
      await page.waitForFunction(() => (window as any).__upload.done !== undefined);
      const probe = await page.evaluate(() => (window as any).__upload as { first: number; done: number; reads: number[] });
      upload.push(probe.done - probe.first);
      reads.push(probe.reads.reduce((a, b) => a + b, 0));
      await page.keyboard.press("Escape");
    }
    // The last round's bytes are the files'.
    for (const s of fake.stored.slice(-FILES)) {
      const name = fake.uploads.find((u) => u.id === s.id)!.name;
      expect(s.bytes.equals(files[Number(/trace_(\d+)/.exec(name)![1])]), name).toBe(true);
    }

    // The same bytes, PUT one after another from the page to the same storage.
    const bare: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      bare.push(
        await page.evaluate(
          async ({ url, count, size }) => {
            const bodies = Array.from({ length: count }, (_, i) => Uint8Array.from({ length: size }, (_, j) => (j * 7 + i) & 0xff));
            const start = performance.now();
            for (let i = 0; i < count; i++) {
              const response = await fetch(`${url}/storage/bare-${i}`, { method: "PUT", headers: { "Content-Type": "application/octet-stream" }, body: bodies[i] });
              if (!response.ok) throw new Error(`bare PUT ${response.status}`);
            }
            return performance.now() - start;
          },
          { url: fake.url, count: FILES, size: MB },
        ),
      );
    }
    const u = median(upload);
    const b = median(bare);
    console.log(
      `(a) ${FILES} attachments of 1 MB uploaded in ${u.toFixed(0)} ms vs ${FILES} bare PUTs ${b.toFixed(0)} ms: ratio ${(u / b).toFixed(2)} (goal <= 1.5); read_attachment_file ${median(reads).toFixed(0)} ms (none: the files go from the disk)`,
    );
    await page.close();
  } finally {
    await fake.close();
  }

  // (b) A report of 1,000 phases x 20 measurements.
  const measurement = (i: number) => ({
    name: `m_${i}`,
    value: i % 3 === 0 ? { Numeric: i * 0.5 } : i % 3 === 1 ? { String: `text ${i}` } : { Boolean: true },
    unit: i % 2 ? "V" : null,
    timestamp: "2025-03-07T13:25:02.120Z",
    validators: [{ outcome: "PASS", operator: ">=", expected_value: 1.5 }],
    aggregations: [{ type: "mean", outcome: "UNSET", value: 2.25 }],
    description: i % 4 ? null : "a measurement",
  });
  const phase = (p: number) => ({
    ...REPORT.phases[0],
    name: `Phase ${p}`,
    start_time: REPORT.timestamp + p,
    measurements: Array.from({ length: 20 }, (_, i) => measurement(i)),
  });
  const text = JSON.stringify({ ...REPORT, phases: Array.from({ length: 1000 }, (_, p) => phase(p)) });
  const parse: number[] = [];
  const convert: number[] = [];
  for (let i = 0; i < 9; i++) {
    let start = performance.now();
    const parsed = JSON.parse(text);
    parse.push(performance.now() - start);
    start = performance.now();
    const record = convertReportToRun(parsed, "proc-1");
    convert.push(performance.now() - start);
    expect(record.phases).toHaveLength(1000);
  }
  const c = median(convert);
  const p = median(parse);
  console.log(
    `(b) converting ${(text.length / MB).toFixed(1)} MB (1,000 phases x 20 measurements) ${c.toFixed(1)} ms vs JSON.parse ${p.toFixed(1)} ms: ratio ${(c / p).toFixed(2)} (goal <= 1.5)`,
  );
});
