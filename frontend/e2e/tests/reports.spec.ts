// The reports of a procedure against the real application through its test
// bridge: a real two-slot run writes them, the run view and the reports
// sheet list them, report.json opens read-only, and deleting one removes its
// folder on disk.

import { test as base, expect, type Page } from "@playwright/test";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { randomUUID } from "node:crypto";
import { join } from "node:path";
import { BridgeApp } from "../support/bridgeApp";
import { benchFolder, childrenWatch, logPageErrors, removeBenchFolder, type BenchFolder } from "../support/runBench";
import { chooseLanguage } from "../support/screens";
import { scaled } from "../support/timeScale";

const SCREENS = new URL("../.artifacts/screens/", import.meta.url).pathname;
mkdirSync(SCREENS, { recursive: true });

const PROCEDURE = `name: Report Bench
version: "1.0.0"
execution:
  slots:
    - key: slot_1
      name: Slot 1
    - key: slot_2
      name: Slot 2
unit:
  auto_identify: true
  serial_number:
    default_value: SN-REPORT
  part_number:
    default_value: PN-9
main:
  - name: Measure
    key: measure
    python: phases:measure
`;
const PHASES = `def measure(measurements):
    measurements["volts"] = 3.3
`;

let app: BridgeApp;
let folder: BenchFolder | undefined;
let dir: string;
base.describe.configure({ mode: "serial", timeout: scaled(180_000) });
base.beforeAll(async () => {
  app = new BridgeApp();
  await app.start();
  folder = benchFolder("reports", { "procedure.yaml": PROCEDURE, "phases.py": PHASES });
  dir = folder.dir;
});
base.afterAll(async () => {
  await app?.stop();
  if (folder) removeBenchFolder(folder);
});

// The page with every command it sends and the run events it receives,
// each noted with whether the run view's reports section was on the page
// when the event came in.
type Bench = { page: Page; sent: string[]; open(): Promise<void> };
const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use) => {
    const sent: string[] = [];
    page.on("websocket", (socket) => socket.on("framesent", (frame) => sent.push(String(frame.payload))));
    logPageErrors(page, { console: true });
    await page.addInitScript(() => {
      const seen: { event: string; section: boolean; at: number }[] = [];
      const marks = { seen, sectionAt: -1 };
      (window as unknown as { __reportMarks: typeof marks }).__reportMarks = marks;
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(...args: ConstructorParameters<typeof WebSocket>) {
          super(...args);
          this.addEventListener("message", (e) => {
            const batch = JSON.parse(String(e.data));
            for (const item of batch.events ?? []) {
              seen.push({ event: item.event, section: !!document.querySelector('[data-testid="reports-section"]'), at: performance.now() });
            }
          });
        }
      };
      new MutationObserver(() => {
        if (marks.sectionAt < 0 && document.querySelector('[data-testid="reports-section"]')) marks.sectionAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    const noneLeft = childrenWatch(app.pid!);
    await use({
      page,
      sent,
      async open() {
        await page.goto(app.address(`/studio?procedure=${encodeURIComponent(join(dir, "procedure.yaml"))}`));
        await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
      },
    });
    await noneLeft();
  },
});

const listCalls = (sent: string[]) => sent.filter((f) => f.includes('"cmd":"list_reports"')).length;
const reportDirs = () => readdirSync(join(dir, "reports")).sort();
const item = (page: Page, directory: string) => page.getByTestId("reports-sheet").locator(`[data-testid="report-item"][data-directory="${directory}"]`);
const items = (page: Page, scope = page.getByTestId("reports-sheet")) => scope.getByTestId("report-item");

async function openSheet(page: Page) {
  await page.getByTestId("header-reports").click();
  await expect(page.getByTestId("reports-sheet")).toBeVisible();
  await expect(page.getByTestId("reports-loading")).toHaveCount(0);
}

async function closeSheet(page: Page) {
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("reports-sheet")).toHaveCount(0);
}

// Copies of a real report with the given run folder, time and duration.
function writeCopy(source: string, name: string, timestamp: number, duration: number): string {
  const report = JSON.parse(readFileSync(join(dir, "reports", source, "report.json"), "utf8"));
  const runId = randomUUID();
  Object.assign(report, { run_id: runId, timestamp, duration_ms: duration });
  mkdirSync(join(dir, "reports", name));
  writeFileSync(join(dir, "reports", name, "report.json"), JSON.stringify(report, null, 2));
  return runId;
}

test("a two-slot run: its section after the clean-up, one report per slot, ties by duration then slot, View JSON, both delete dialogs", async ({ bench }) => {
  const { page, sent } = bench;
  await bench.open();
  await expect(page.getByTestId("reports-section")).toHaveCount(0);
  await page.getByTestId("run-button").click();
  // The section comes with the run's end; the button alone cannot tell it: on
  // a loaded machine it is still enabled for a moment after the click.
  const section = page.getByTestId("reports-section");
  await expect(section).toBeVisible({ timeout: scaled(150_000) });
  await expect(page.getByTestId("run-button")).toBeEnabled();

  // The section came only after the clean-up event, never while the run was cleaning up.
  await expect(section.getByRole("heading")).toHaveText("Reports");
  const marks = await page.evaluate(() => (window as unknown as { __reportMarks: { seen: { event: string; section: boolean; at: number }[]; sectionAt: number } }).__reportMarks);
  const cleanup = marks.seen.find((e) => e.event === "orchestrator-cleanup-complete-event");
  expect(cleanup, "the clean-up event reached the page").toBeDefined();
  expect(marks.seen.filter((e) => e.section).map((e) => e.event)).toEqual([]);
  expect(marks.sectionAt).toBeGreaterThanOrEqual(cleanup!.at);
  expect(marks.seen.some((e) => e.event === "execution-complete-event")).toBe(true);

  // One report per slot, in the run view and in the sheet.
  const dirs = reportDirs();
  expect(dirs.map((d) => d.replace(/^.*_(slot_\d)$/, "$1")).sort()).toEqual(["slot_1", "slot_2"]);
  await expect(items(page, section)).toHaveCount(2);
  const before = listCalls(sent);
  await openSheet(page);
  expect(listCalls(sent)).toBe(before + 1);
  await expect(items(page)).toHaveCount(2);
  await closeSheet(page);

  // Older copies with one time: shorter first, equal durations by slot.
  const real = JSON.parse(readFileSync(join(dir, "reports", dirs[0], "report.json"), "utf8"));
  const older = real.timestamp - 3_600_000;
  const copies = [
    ["copy_b_slot_2", 999],
    ["copy_c_slot_3", 1000],
    ["copy_d_slot_1", 1000],
    ["copy_e_slot_1", 59_999],
    ["copy_a_slot_2", 60_000],
  ] as const;
  const ids = Object.fromEntries(copies.map(([name, ms]) => [name, writeCopy(dirs[0], name, older, ms)]));
  await openSheet(page);
  const order = await items(page).evaluateAll((rows) => rows.map((r) => r.getAttribute("data-directory") ?? ""));
  expect(order.slice(2)).toEqual(["copy_b_slot_2", "copy_d_slot_1", "copy_c_slot_3", "copy_e_slot_1", "copy_a_slot_2"]);
  expect(order.slice(0, 2).sort()).toEqual(dirs);
  const durations: string[] = [];
  for (const name of order.slice(2)) {
    const row = item(page, name);
    await row.getByTestId("report-chevron").click();
    durations.push((await row.locator('[data-testid="report-fact"][data-label="Duration"] dd').textContent()) ?? "");
  }
  expect(durations).toEqual(["999ms", "1s", "1s", "59s", "1m 0s"]);
  const slotLine = item(page, "copy_c_slot_3").locator('[data-testid="report-fact"][data-label="Slot"] dd');
  await expect(slotLine).toHaveText("Slot 3");

  // View JSON: the report, read-only, without a save button.
  const viewed = item(page, "copy_b_slot_2");
  await viewed.getByTestId("report-view-json").click();
  const editorSheet = page.getByTestId("code-editor-sheet");
  await expect(editorSheet).toHaveAttribute("data-loaded", "true");
  await expect(editorSheet).toHaveAttribute("data-mode", "json");
  await expect(page.getByRole("dialog").filter({ has: editorSheet })).toContainText("View Report");
  await expect(page.getByTestId("code-editor")).toHaveAttribute("data-readonly", "true");
  await expect(page.getByTestId("code-editor-save")).toHaveCount(0);
  await expect(page.locator(".monaco-editor .view-lines")).toContainText(ids.copy_b_slot_2);
  await page.keyboard.press("Escape");
  await expect(editorSheet).toHaveCount(0);

  // A report that reached the dashboard: the uploaded dialog; cancelling keeps it.
  await page.keyboard.press("Escape");
  await page.evaluate(
    ({ procedureDir }) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://${location.host}/ws?token=${sessionStorage.getItem("zr-bridge-token")}`);
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "mark_report_uploaded", args: { procedureDir, runDir: "copy_e_slot_1", dashboardRunId: "dash-run-1" } }));
        socket.onmessage = (e) => (socket.close(), "err" in JSON.parse(String(e.data)) ? reject(new Error(String(e.data))) : resolve(null));
      }),
    { procedureDir: dir },
  );
  await openSheet(page);
  const uploaded = item(page, "copy_e_slot_1");
  await expect(uploaded.getByTestId("report-status")).toHaveAttribute("data-state", "uploaded");
  await uploaded.getByTestId("report-chevron").click();
  await expect(uploaded.getByTestId("report-open-dashboard")).toBeVisible();
  await uploaded.getByTestId("report-delete").click();
  const dialog = page.getByTestId("delete-report-dialog");
  await expect(dialog).toHaveAttribute("data-kind", "uploadedReport");
  await expect(dialog).toContainText("Delete Uploaded Report");
  await expect(dialog).toContainText(`Run ID: ${ids.copy_e_slot_1.slice(0, 8)}`);
  await expect(dialog).toContainText("Outcome: pass");
  await expect(dialog).toContainText("Status: Already uploaded to Dashboard");
  await dialog.getByTestId("delete-report-cancel").click();
  await expect(dialog).toHaveCount(0);
  expect(existsSync(join(dir, "reports", "copy_e_slot_1"))).toBe(true);

  // A local-only report: the warning dialog; confirming removes its folder.
  const local = item(page, "copy_a_slot_2");
  await local.getByTestId("report-chevron").click();
  await local.getByTestId("report-delete").click();
  await expect(dialog).toHaveAttribute("data-kind", "localReport");
  await expect(dialog).toContainText("WARNING: This report has NOT been uploaded to Dashboard!");
  await expect(dialog).toContainText("Status: Not uploaded");
  await expect(dialog).toContainText("Are you sure you want to proceed?");
  const calls = listCalls(sent);
  await dialog.getByTestId("delete-report-confirm").click();
  await expect(page.locator("[data-sonner-toast]").filter({ hasText: "Report deleted" })).toBeVisible();
  await expect(local).toHaveCount(0);
  expect(existsSync(join(dir, "reports", "copy_a_slot_2"))).toBe(false);
  expect(listCalls(sent)).toBe(calls + 1);
  await expect(items(page)).toHaveCount(6);
});

test("upload errors as stored: the sub-unit texts, a text that is not JSON, and the header's mark cleared by opening them", async ({ bench }) => {
  const { page } = bench;
  await bench.open();
  const mark = (runDir: string, error: string) =>
    page.evaluate(
      (args) =>
        new Promise((resolve, reject) => {
          const socket = new WebSocket(`ws://${location.host}/ws?token=${sessionStorage.getItem("zr-bridge-token")}`);
          socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "mark_report_upload_failed", args }));
          socket.onmessage = (e) => (socket.close(), "err" in JSON.parse(String(e.data)) ? reject(new Error(String(e.data))) : resolve(null));
        }),
      { procedureDir: dir, runDir, error },
    );
  await mark("copy_b_slot_2", JSON.stringify({ code: "UPLOAD_FAILED", message: "Unit not found: SN-7" }));
  await mark("copy_c_slot_3", "gateway said no {");
  await openSheet(page);
  const header = page.getByTestId("header-reports");
  await expect(header).toHaveAttribute("data-unseen-error", "true");
  for (const [name, text] of [
    ["copy_b_slot_2", "Sub-unit 'SN-7' not found\nSub-units must exist in the dashboard before linking. Run a test on 'SN-7' first."],
    ["copy_c_slot_3", "gateway said no {"],
  ] as const) {
    const row = item(page, name);
    await expect(row.getByTestId("report-status")).toHaveAttribute("data-seen", "false");
    await row.getByTestId("report-chevron").click();
    await expect(row.getByTestId("report-upload-error")).toHaveText(text);
    await expect(row.getByTestId("report-status")).toHaveAttribute("data-seen", "true");
    await expect(row.getByTestId("report-retry-upload")).toBeVisible();
  }
  await expect(header).toHaveAttribute("data-unseen-error", "false");
});

test("a long list draws the rows near the view and the rest as the sheet scrolls; the oldest report is reached", async ({ bench }) => {
  const { page } = bench;
  const source = reportDirs()[0];
  const total = reportDirs().length + 150;
  for (let i = 0; i < 150; i++) writeCopy(source, `long_${String(i).padStart(3, "0")}_slot_1`, 1_000_000 + i, 0);
  await bench.open();
  await openSheet(page);
  const rows = page.getByTestId("reports-sheet").getByTestId("report-item");
  await expect(rows.first()).toBeVisible();
  expect(await rows.count()).toBeLessThan(total);
  const oldest = item(page, "long_000_slot_1");
  await expect
    .poll(async () => {
      await page.getByTestId("reports-sheet").evaluate((e) => e.parentElement!.scrollTo(0, e.parentElement!.scrollHeight));
      return oldest.count();
    })
    .toBe(1);
  await expect(rows).toHaveCount(total);
  await expect(oldest).toBeInViewport();
  for (let i = 0; i < 150; i++) rmSync(join(dir, "reports", `long_${String(i).padStart(3, "0")}_slot_1`), { recursive: true });
});

for (const language of ["fr", "de", "en"] as const) {
  test(`the sheet and both delete dialogs in ${language}`, async ({ bench }) => {
    const { page } = bench;
    await bench.open();
    await chooseLanguage(page, language);
    // The palette's entry opens the sheet too.
    await page.keyboard.press("Control+r");
    await expect(page.getByTestId("reports-sheet")).toBeVisible();
    await expect(page.getByTestId("reports-loading")).toHaveCount(0);
    await item(page, "copy_b_slot_2").getByTestId("report-chevron").click();
    await page.screenshot({ path: `${SCREENS}reports-sheet-${language}.png` });
    for (const directory of ["copy_e_slot_1", "copy_d_slot_1"]) {
      const row = item(page, directory);
      await row.getByTestId("report-chevron").click();
      await row.getByTestId("report-delete").click();
      const dialog = page.getByTestId("delete-report-dialog");
      await expect(dialog).toBeVisible();
      await page.screenshot({ path: `${SCREENS}reports-delete-${(await dialog.getAttribute("data-kind"))!}-${language}.png` });
      await dialog.getByTestId("delete-report-cancel").click();
      await expect(dialog).toHaveCount(0);
    }
  });
}
