// Sending reports to the fake dashboard, on the real back end: automatic
// upload after real runs (attachments put into the fake's storage byte for
// byte, then the run created and linked, one report after another, none
// twice), the back-off of a failing storage under the page's clock, a large
// attachment sent from the disk, deleting the local report after upload,
// dropping the queue, the unknown sub-unit, and the upload section in three
// languages.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chownSync, closeSync, createReadStream, existsSync, mkdirSync, openSync, readFileSync, readdirSync, symlinkSync, writeFileSync, writeSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import { test, expect, useRealBackEnd, type RealApp } from "../support/realBackEnd";
import { startFakeDashboard, type FakeDashboard } from "../support/fakeDashboard";
import { signInManually } from "../support/reports";
import { chooseLanguage } from "../support/screens";
import { bridgeInvoke, bridgeReply } from "../support/bridgeInvoke";
import { scaled } from "../support/timeScale";
import { residentPeak, treeResident } from "../support/processes";

useRealBackEnd();

const SCREENS = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));
mkdirSync(SCREENS, { recursive: true });
const REPORT = JSON.parse(readFileSync(fileURLToPath(new URL("../../../src/reports/testdata/report_golden.json", import.meta.url)), "utf8"));

let fake: FakeDashboard;
test.beforeAll(async () => {
  fake = await startFakeDashboard();
});
test.afterAll(async () => fake?.close());
test.beforeEach(() => {
  fake.requests.length = 0;
  fake.runs.length = 0;
  fake.runUpdates.length = 0;
  fake.uploads.length = 0;
  fake.stored.length = 0;
  fake.storage.failNext = 0;
  fake.switches.unitNotFound = false;
  fake.releasePuts();
});

// The procedure-level calls and storage PUTs in the order the fake saw them.
const callLog = () =>
  fake.requests.flatMap((r) => {
    if (r.method === "PUT") return [`PUT ${r.url.slice("/storage/".length)}`];
    const m = r.url.match(/^\/api\/trpc\/([^?]*)/);
    return m ? decodeURIComponent(m[1]).split(",").filter((p) => p.startsWith("upload.") || p.startsWith("run.")) : [];
  });

// A procedure folder with report folders written as the back end writes
// them, each with its attachment files.
function procedure(app: RealApp, name: string, reports: { dir: string; runId: string; files?: Record<string, Buffer>; unit?: object }[]): string {
  const dir = join(app.home, name);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "procedure.yaml"), `id: proc-1\nname: ${name}\nversion: 1.0.0\nmain:\n  - key: p0\n    name: Phase 0\n`);
  reports.forEach(({ dir: runDir, runId, files = {}, unit }, i) => {
    const folder = join(dir, "reports", runDir);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, "report.json"), JSON.stringify({ ...REPORT, run_id: runId, timestamp: REPORT.timestamp + i, unit: unit ?? REPORT.unit, dashboard: null }, null, 2));
    for (const [file, bytes] of Object.entries(files)) writeFileSync(join(folder, file), bytes);
  });
  return join(dir, "procedure.yaml");
}

const runId = (n: number) => `${String(n).repeat(8)}-0000-4000-8000-000000000000`;
const bytes = (size: number, seed: number) => Buffer.from(Array.from({ length: size }, (_, i) => (i * 31 + seed) & 0xff));

// The key stored by an earlier test signs in by itself.
async function signInUnlessStored(page: Page): Promise<void> {
  const section = page.getByTestId("dashboard-upload");
  if (await section.waitFor({ timeout: scaled(5_000) }).then(() => true, () => false)) return;
  await signInManually(page, fake.url);
}

async function openSignedIn(app: RealApp, file: string, beforeLoad?: (page: Page) => Promise<void>): Promise<Page> {
  const page = await app.context.newPage();
  await beforeLoad?.(page);
  await page.goto(app.origin + `/studio?procedure=${encodeURIComponent(file)}`);
  await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(30_000) });
  await page.getByTestId("header-reports").click();
  await signInUnlessStored(page);
  await expect(page.getByTestId("dashboard-upload")).toBeVisible({ timeout: scaled(15_000) });
  await expect(page.getByTestId("report-item").first()).toBeVisible();
  return page;
}

const progress = (page: Page) => page.getByTestId("upload-progress-text");

test("automatic upload after real runs: each report's attachments, run.create and run.update in order, one at a time, none twice", async ({ app }) => {
  test.setTimeout(scaled(300_000));
  const dir = join(app.home, "auto");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "pyproject.toml"), '[project]\nname = "upload-bench"\nversion = "0.1.0"\nrequires-python = ">=3.9"\ndependencies = []\n\n[dependency-groups]\nstudio = ["grpcio>=1.76.0", "portpicker", "protobuf"]\n');
  writeFileSync(
    join(dir, "phases.py"),
    "def measure(run, measurements):\n    measurements.volts = 3.3\n    run.attach_data(bytes(range(256)) * 40, 'trace.bin')\n    run.attach_data('slot ' + run.slot_id + '\\n', 'note.txt')\n",
  );
  writeFileSync(
    join(dir, "procedure.yaml"),
    "id: proc-1\nname: Auto Upload\nversion: \"1.0.0\"\nexecution:\n  workers: 1\n  slots:\n    - key: slot_a\n      name: SLOT_A\n    - key: slot_b\n      name: SLOT_B\n" +
      "unit:\n  auto_identify: true\n  serial_number:\n    default_value: SN-AUTO\n  part_number:\n    default_value: PN-AUTO\nmain:\n  - name: Measure\n    key: measure\n    python: phases:measure\n",
  );
  const page = await app.context.newPage();
  await page.goto(app.origin + `/studio?procedure=${encodeURIComponent(join(dir, "procedure.yaml"))}`);
  await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(30_000) });
  await page.getByTestId("header-reports").click();
  await signInUnlessStored(page);
  await expect(page.getByTestId("upload-auto-switch").getByRole("switch")).toBeChecked();
  await page.keyboard.press("Escape");

  // The first run's uploads wait in storage while a second run completes.
  fake.storage.hold = true;
  await page.getByTestId("run-button").click();
  await expect.poll(() => fake.requests.filter((r) => r.method === "PUT").length, { timeout: scaled(180_000) }).toBe(1);
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
  await page.getByTestId("run-button").click();
  await expect.poll(() => readdirSync(join(dir, "reports")).length, { timeout: scaled(120_000) }).toBe(4);
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
  await page.waitForTimeout(1000);
  fake.releasePuts();
  await expect.poll(() => fake.runs.length, { timeout: scaled(60_000) }).toBe(4);
  await page.waitForTimeout(1000);
  expect(fake.runs).toHaveLength(4);

  // Per report: two uploads, run.create, run.update with both ids in order;
  // the reports never interleave.
  const log = callLog();
  expect(log).toHaveLength(4 * 6);
  const folders = readdirSync(join(dir, "reports"));
  expect(folders).toHaveLength(4);
  for (let r = 0; r < 4; r++) {
    const part = log.slice(r * 6, r * 6 + 6);
    const [a, b] = fake.uploads.slice(r * 2, r * 2 + 2);
    expect(part).toEqual(["upload.initialize", `PUT ${a.id}`, "upload.initialize", `PUT ${b.id}`, "run.create", "run.update"]);
    expect(fake.runUpdates[r]).toEqual({ id: fake.runs[r].id, attachments: [a.id, b.id] });
  }
  // Every report marked with its own run; the stored bytes are the files',
  // sent without the dashboard's key.
  for (const f of folders) {
    const marked = JSON.parse(readFileSync(join(dir, "reports", f, "report.json"), "utf8")).dashboard;
    const r = fake.runs.findIndex((run) => run.id === marked.run_id);
    expect(r, f).toBeGreaterThanOrEqual(0);
    const names = readdirSync(join(dir, "reports", f)).filter((n) => n !== "report.json");
    expect(fake.uploads.slice(r * 2, r * 2 + 2).map((u) => u.name).sort()).toEqual(names.sort());
    for (const upload of fake.uploads.slice(r * 2, r * 2 + 2)) {
      const stored = fake.stored.find((s) => s.id === upload.id)!;
      expect(stored.bytes.equals(readFileSync(join(dir, "reports", f, upload.name))), upload.name).toBe(true);
      expect(stored.contentType).toBe(upload.mimeType);
      expect(stored.headers.authorization).toBeUndefined();
    }
  }
  const input = fake.runs[0].input as Record<string, any>;
  expect(input).toMatchObject({ procedure_id: "proc-1", outcome: "PASS", serial_number: "SN-AUTO", procedure_version: "1.0.0" });
  expect(input.phases[0].measurements[0]).toMatchObject({ name: "volts", measured_value: 3.3 });
  await page.getByTestId("header-reports").click();
  await expect(progress(page)).toHaveText("4 uploaded of 4");
  await expect(page.getByTestId("upload-done")).toBeDisabled();
});

test("an attachment whose PUT fails twice goes with the third upload id, after waits of 1 s and 2 s", async ({ app }) => {
  test.setTimeout(scaled(60_000));
  const file = procedure(app, "backoff", [{ dir: "b_slot_1", runId: runId(1), files: { "scope.png": bytes(4096, 1) } }]);
  const page = await openSignedIn(app, file, (p) => p.clock.install());
  const failures: string[] = [];
  page.on("console", (m) => m.text().includes("Attachment upload attempt") && failures.push(m.text()));
  const inits = () => fake.uploads.length;
  // Timers only move with the test from here on, in steps of 1 ms once a
  // wait is nearly over; the page's time says how long each wait was.
  await page.clock.pauseAt(Date.now() + 60_000);
  const now = () => page.evaluate(() => Date.now());
  const stepUntil = async (check: () => boolean, rounds = 300) => {
    for (let i = 0; i < rounds && !check(); i++) {
      await page.clock.runFor(1);
      await page.waitForTimeout(10);
    }
  };
  fake.storage.failNext = 2;
  await page.getByTestId("upload-start").click();
  await stepUntil(() => failures.length === 1);
  expect(failures[0]).toContain("attempt 1/3 failed for scope.png: Upload failed with status 500: <html>");
  const waits: number[] = [];
  for (const [wait, attempt] of [[1000, 2], [2000, 3]]) {
    const failed = await now();
    await page.clock.runFor(wait - 50);
    await page.waitForTimeout(200);
    expect(inits()).toBe(attempt - 1);
    await stepUntil(() => inits() === attempt);
    expect(inits()).toBe(attempt);
    waits.push(Math.round(((await now()) - failed) / 50) * 50);
    if (attempt === 2) await stepUntil(() => failures.length === 2);
  }
  expect(waits).toEqual([1000, 2000]);
  await stepUntil(() => fake.runUpdates.length === 1);
  expect(fake.runUpdates).toEqual([{ id: fake.runs[0].id, attachments: [fake.uploads[2].id] }]);
  expect(fake.stored.map((s) => s.id)).toEqual([fake.uploads[2].id]);
  const marked = () => JSON.parse(readFileSync(join(app.home, "backoff", "reports", "b_slot_1", "report.json"), "utf8")).dashboard?.run_id;
  await stepUntil(() => marked() === fake.runs[0].id);
  expect(marked()).toBe(fake.runs[0].id);
});

test("attachment files reach the storage byte for byte: every byte value, an empty file, 3 MB; a missing one is named", async ({ app }) => {
  const every = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
  const files = { "every.bin": every, "empty.bin": Buffer.alloc(0), "large.bin": bytes(3 << 20, 5) };
  const file = procedure(app, "binary", [{ dir: "x_slot_1", runId: runId(4), files }]);
  const page = await openSignedIn(app, file);
  await page.getByTestId("upload-start").click();
  await expect.poll(() => fake.runUpdates.length, { timeout: scaled(30_000) }).toBe(1);
  expect(fake.uploads.map((u) => u.name).sort()).toEqual(Object.keys(files).sort());
  for (const upload of fake.uploads) {
    const stored = fake.stored.find((s) => s.id === upload.id)!;
    expect(stored.bytes.equals(files[upload.name as keyof typeof files]), upload.name).toBe(true);
  }
  // On the bridge's socket: one binary message per answer with bytes, the
  // id and the bytes' place in its header; the fs plug-in's read the same.
  // Right before each, a call that logs: its log batch goes to every
  // connection and answers nothing.
  const folder = join(app.home, "binary", "reports", "x_slot_1");
  const everyFile = join(folder, "every.bin");
  const logs = () => bridgeInvoke(page, "list_reports", { procedureDir: join(app.home, "binary") });
  await logs();
  expect(await bridgeReply(page, "read_attachment_file", { filePath: everyFile })).toEqual({
    header: { id: 1, ok: null, bytes: [] },
    bytes: new Uint8Array(every),
  });
  const rid = await bridgeInvoke(page, "plugin:fs|open", { path: everyFile, options: { read: true } });
  await logs();
  expect(await bridgeReply(page, "plugin:fs|read", { rid, len: 100 })).toEqual({
    header: { id: 1, ok: [null, 100], bytes: [0] },
    bytes: new Uint8Array(every.subarray(0, 100)),
  });
  await bridgeInvoke(page, "plugin:resources|close", { rid });
  // Through the page's transport: the bytes in their place.
  await logs();
  expect(await bridgeInvoke(page, "read_attachment_file", { filePath: everyFile })).toEqual(new Uint8Array(every));
  // The reading command's error names the file.
  const gone = join(folder, "gone.bin");
  await expect(bridgeInvoke(page, "read_attachment_file", { filePath: gone })).rejects.toThrow(`File not found: ${gone}`);
});

// The mark of an upload changes report.json in its run folder as the run
// wrote it: a report.json planted there as a link to another of the
// engineer's reports, a run folder that is a link and (as root) one that
// another account owns are refused, and what lies behind them is left.
test("an upload's mark never writes through a planted link or into another account's run folder", async ({ app }) => {
  const file = procedure(app, "marks", [{ dir: "own_slot_1", runId: runId(5) }, { dir: "foreign_slot_1", runId: runId(6) }]);
  const procedureDir = join(app.home, "marks");
  const reports = join(procedureDir, "reports");
  const archived = join(app.home, "archive", "report.json");
  mkdirSync(join(app.home, "archive"));
  const archivedText = readFileSync(join(reports, "own_slot_1", "report.json"), "utf8");
  writeFileSync(archived, archivedText);
  mkdirSync(join(reports, "planted_slot_1"));
  symlinkSync(archived, join(reports, "planted_slot_1", "report.json"));
  symlinkSync(join(app.home, "archive"), join(reports, "linked_slot_1"));
  const foreign = join(reports, "foreign_slot_1");
  const foreignText = readFileSync(join(foreign, "report.json"), "utf8");
  const asRoot = process.getuid?.() === 0;
  if (asRoot) chownSync(foreign, 65534, 65534);

  const page = await app.context.newPage();
  await page.goto(app.origin + `/studio?procedure=${encodeURIComponent(file)}`);
  await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(30_000) });
  const mark = (runDir: string) => bridgeInvoke(page, "mark_report_uploaded", { procedureDir, runDir, dashboardRunId: "d-1" });
  await expect(mark("planted_slot_1")).rejects.toThrow("Failed to read report: Too many levels of symbolic links");
  await expect(mark("linked_slot_1")).rejects.toThrow(`Failed to read report: ${join(reports, "linked_slot_1")}: Not a directory`);
  if (asRoot) await expect(mark("foreign_slot_1")).rejects.toThrow(`Failed to read report: ${foreign} is not a folder of this user`);
  expect(readFileSync(archived, "utf8")).toBe(archivedText);
  expect(readFileSync(join(foreign, "report.json"), "utf8")).toBe(foreignText);
  await mark("own_slot_1");
  expect(JSON.parse(readFileSync(join(reports, "own_slot_1", "report.json"), "utf8")).dashboard).toEqual({ run_id: "d-1" });
});

test("a 600 MiB attachment goes to storage from the disk: its length and hash arrive, the desktop grows by far less than its size", async ({ app }) => {
  test.setTimeout(scaled(300_000));
  const size = 600 << 20;
  const file = procedure(app, "large", [{ dir: "l_slot_1", runId: runId(9) }]);
  const folder = join(app.home, "large", "reports", "l_slot_1");
  // Sparse but for marks at both ends and in the middle, so that the hash
  // sees where every part landed.
  const fd = openSync(join(folder, "capture.bin"), "w");
  for (const at of [0, size / 2, size - 16]) writeSync(fd, bytes(16, at & 0xff), 0, 16, at);
  closeSync(fd);
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(join(folder, "capture.bin"))) hash.update(chunk as Buffer);
  const sha256 = hash.digest("hex");

  const page = await openSignedIn(app, file);
  // Settled first: what the page itself asks for before the upload.
  await page.waitForTimeout(2000);
  const idle = treeResident(app.pid);
  const sampler = residentPeak(app.pid);
  await page.getByTestId("upload-start").click();
  await expect(progress(page)).toHaveText(/1 uploaded of 1|1 failed/, { timeout: scaled(240_000) });
  const growth = (await sampler.stop()) - idle;
  const mib = (n: number) => `${Math.round(n / 2 ** 20)} MiB`;
  console.log(`desktop idle ${mib(idle)}, growth during the upload ${mib(growth)}`);
  await expect(progress(page)).toHaveText("1 uploaded of 1");
  expect(fake.stored).toHaveLength(1);
  expect(fake.stored[0]).toMatchObject({ id: fake.uploads[0].id, size, sha256, contentType: "application/octet-stream" });
  expect(fake.runUpdates).toEqual([{ id: fake.runs[0].id, attachments: [fake.uploads[0].id] }]);
  // Far below the file's size: no part of the process tree held it whole.
  expect(growth, `the desktop grew by ${mib(growth)}`).toBeLessThan(size / 8);

  // The HTTP plug-in sends only a run folder's attachment, reached without
  // a link; each refusal names the path.
  const put = (dataFile: string) =>
    bridgeInvoke(page, "plugin:http|fetch", { clientConfig: { method: "PUT", url: `${fake.url}/storage/x`, headers: [], dataFile } });
  writeFileSync(join(app.home, "large", "secret.txt"), "secret");
  symlinkSync(join(app.home, "large", "secret.txt"), join(folder, "linked.bin"));
  symlinkSync(join(app.home, "large"), join(app.home, "large", "reports", "linked_run"));
  execFileSync("mkfifo", [join(folder, "pipe.bin")]);
  const refusals: [string, string][] = [
    [join(app.home, "large", "secret.txt"), "File is not in a report directory: "],
    [`${folder}/../../secret.txt`, "File is not in a report directory: "],
    [join(folder, "linked.bin"), "Path is not a file: "],
    [join(app.home, "large", "reports", "linked_run", "secret.txt"), "File is not in a report directory: "],
    [join(folder, "pipe.bin"), "Path is not a file: "],
    [join(folder, "gone.bin"), "File not found: "],
    [join(folder, ".hidden"), "forbidden path: "],
  ];
  for (const [path, text] of refusals) await expect(put(path), path).rejects.toThrow(text + path);
  expect(fake.stored).toHaveLength(1);
});

test("Delete local after upload removes the report folder and the list entry", async ({ app }) => {
  const file = procedure(app, "delete-local", [{ dir: "d_slot_1", runId: runId(2), files: { "trace.csv": Buffer.from("t,v\n0,1\n") } }]);
  const page = await openSignedIn(app, file);
  const deleteSwitch = page.getByTestId("upload-delete-switch").getByRole("switch");
  await deleteSwitch.click();
  await expect(deleteSwitch).toBeChecked();
  await page.getByTestId("upload-start").click();
  await expect(page.getByText("Run 22222222 uploaded")).toBeVisible({ timeout: scaled(15_000) });
  await expect.poll(() => existsSync(join(app.home, "delete-local", "reports", "d_slot_1"))).toBe(false);
  await expect(page.getByTestId("report-item")).toHaveCount(0);
  expect(fake.runs).toHaveLength(1);
  await deleteSwitch.click();
  await expect(deleteSwitch).not.toBeChecked();
});

test("turning automatic upload off drops the waiting reports while the running upload ends", async ({ app }) => {
  const file = procedure(
    app,
    "drop-queue",
    [3, 4, 5].map((n) => ({ dir: `q${n}_slot_1`, runId: runId(n), files: { "a.bin": bytes(1000, n) } })),
  );
  const page = await openSignedIn(app, file);
  fake.storage.hold = true;
  await page.getByTestId("upload-start").click();
  await expect(page.getByText("Queued 3 runs for upload")).toBeVisible();
  await expect.poll(() => fake.requests.filter((r) => r.method === "PUT").length).toBe(1);
  await expect(progress(page)).toHaveText("0 uploaded of 3, 3 queued");
  await page.screenshot({ path: `${SCREENS}upload-section-queued-en.png` });
  const auto = page.getByTestId("upload-auto-switch").getByRole("switch");
  await auto.click();
  await expect(page.getByText("Upload queue cleared")).toBeVisible();
  await expect(auto).not.toBeChecked();
  fake.releasePuts();
  await expect(progress(page)).toHaveText("1 uploaded of 3", { timeout: scaled(15_000) });
  await page.waitForTimeout(1000);
  expect(fake.runs).toHaveLength(1);
  expect(fake.uploads).toHaveLength(1);
  await auto.click();
  await expect(auto).toBeChecked();
});

test("a sub-unit the dashboard does not know: its toast, and the report failed with the dashboard's message", async ({ app }) => {
  const file = procedure(app, "sub-unit", [{ dir: "s_slot_1", runId: runId(6), unit: { ...REPORT.unit, sub_units: { pcb: "SN-7" } } }]);
  const page = await openSignedIn(app, file);
  fake.switches.unitNotFound = true;
  await page.getByTestId("upload-start").click();
  await expect(page.getByText("Sub-unit 'SN-7' not found")).toBeVisible({ timeout: scaled(15_000) });
  await expect(page.getByText("Sub-units must exist in the dashboard before linking. Run a test on 'SN-7' first.")).toBeVisible();
  await expect(progress(page)).toHaveText("0 uploaded of 1, 1 failed");
  const stored = JSON.parse(readFileSync(join(app.home, "sub-unit", "reports", "s_slot_1", "report.json"), "utf8")).dashboard;
  expect(JSON.parse(stored.upload_error)).toEqual({ code: "UPLOAD_ERROR", message: "Unit not found: SN-7" });
  expect(fake.runs).toEqual([]);
});

for (const language of ["fr", "de", "en"] as const) {
  test(`the upload section in ${language}`, async ({ app }) => {
    const file = procedure(app, `screens-${language}`, [
      { dir: "u_slot_1", runId: runId(7) },
      { dir: "v_slot_2", runId: runId(8) },
    ]);
    const page = await openSignedIn(app, file);
    await page.keyboard.press("Escape");
    await chooseLanguage(page, language);
    await page.getByTestId("header-reports").click();
    await expect(page.getByTestId("dashboard-upload")).toBeVisible();
    await expect(page.getByTestId("upload-percent")).toHaveText("0%");
    await page.screenshot({ path: `${SCREENS}upload-section-${language}.png` });
  });
}
