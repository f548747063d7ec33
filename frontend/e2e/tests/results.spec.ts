// The run view after a real run of the results bench (two slots, one
// worker, plugs of both scopes): retried attempts, copied logs, plug logs,
// job figures and the measurement display, with screenshots in each
// language and theme. One run serves every test of the file.

import { test, expect, type BrowserContext, type Page } from "@playwright/test";
import { cpSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { convertReportToRun } from "../../src/lib/dashboard/runRecord";
import { BridgeApp } from "../support/bridgeApp";
import { chooseLanguage } from "../support/screens";
import { descendants, leftoverChildren } from "../support/processes";
import { reports } from "../support/reports";
import { scaled } from "../support/timeScale";

const FIXTURE = fileURLToPath(new URL("../bridge/fixture-results", import.meta.url));
const SCREENS = fileURLToPath(new URL("../.artifacts/screens", import.meta.url));
mkdirSync(SCREENS, { recursive: true });

test.describe.configure({ mode: "serial", timeout: scaled(180_000) });

let app: BridgeApp;
let context: BrowserContext;
let page: Page;
let root: string;
let before: number[];
const file = () => join(root, "bench", "procedure.yaml");

const row = (key: string) => page.locator(`[data-testid="phase-row"][data-phase-key="${key}"]`);

// Opens a phase row by its chevron (closing another one first).
async function open(key: string) {
  const chevron = row(key).getByTestId("phase-chevron");
  if ((await chevron.getAttribute("aria-expanded")) !== "true") await chevron.click();
  await expect(row(key).getByTestId("phase-run-body")).toBeVisible();
}

// A run from the Run button until its reports are listed.
async function runToEnd() {
  await page.getByTestId("run-button").click();
  // The row's own badges, one per state while the slots differ (running
  // beside pending, say); at the end both slots failed it: one badge. The
  // finished run opens its first failed phase, "limits", whose body has
  // badges of its own: they are not the row's.
  const badges = row("limits").getByTestId("phase-status").getByTestId("outcome-badge");
  await expect(badges.and(page.locator('[data-state="fail"]'))).toHaveCount(1, { timeout: scaled(150_000) });
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(30_000) });
  await expect(badges).toHaveCount(1);
  await expect(badges).toHaveAttribute("data-state", "fail");
}

test.beforeAll(async ({ browser }) => {
  // The file's limit is the tests' own: a hook has the configuration's, too
  // short for a first run that makes the procedure's environment.
  test.setTimeout(scaled(180_000));
  app = new BridgeApp();
  await app.start();
  before = descendants(app.pid!).map((p) => p.pid);
  root = mkdtempSync(join(tmpdir(), "zr-results-"));
  cpSync(FIXTURE, join(root, "bench"), { recursive: true });
  context = await browser.newContext();
  await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(app.url).origin });
  page = await context.newPage();
  page.on("pageerror", (e) => console.log("[pageerror]", e.message));
  await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file())}`));
  await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
  await runToEnd();
});

test.afterAll(async () => {
  await context?.close();
  if (app?.pid) {
    const left = await leftoverChildren(app.pid, before, 15_000);
    expect(left.map((p) => `${p.pid} ${p.name}`), "processes left after the run").toEqual([]);
  }
  await app?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

test("a phase run three times: attempt tabs 1 to 3, the first chosen, each with its own logs, measurements and attachments", async () => {
  await open("flaky");
  const body = row("flaky").getByTestId("phase-run-body");
  await expect(body.getByTestId("slot-tabs").getByRole("tab")).toHaveCount(2);
  const attempts = body.getByTestId("retry-attempts").getByRole("tab");
  await expect(attempts).toHaveText(["Attempt 1", "Attempt 2", "Attempt 3"]);
  await expect(attempts.first()).toHaveAttribute("aria-selected", "true");
  await expect(body.getByTestId("attempt-logs")).toContainText("attempt 1 on slot_a");
  await expect(body.getByTestId("measurement-row")).toHaveAttribute("data-outcome", "FAIL");

  await attempts.nth(2).click();
  await expect(attempts.nth(2)).toHaveAttribute("aria-selected", "true");
  const logs = body.getByTestId("attempt-logs");
  await expect(logs).toContainText(/\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[INFO\] attempt 3 on slot_a/);
  await expect(logs).not.toContainText("attempt 1");
  await expect(body.getByTestId("measurement-value")).toHaveText("3");
  await expect(body.getByTestId("measurement-row")).toHaveAttribute("data-outcome", "PASS");
  await expect(body.getByTestId("attachment")).toHaveText([/attempt-3\.txt$/]);
  // The slot's own attempts: slot_b shows its third attempt's line.
  await body.getByTestId("slot-tab-slot_b").click();
  await body.getByTestId("retry-attempts").getByRole("tab").nth(2).click();
  await expect(body.getByTestId("attempt-logs")).toContainText("attempt 3 on slot_b");
  await page.screenshot({ path: join(SCREENS, "results-attempts-en.png") });
});

test("copying a phase's logs for slot_a: the phase and slot lines, an empty line, bracketed entries", async () => {
  await open("numbers");
  const body = row("numbers").getByTestId("phase-run-body");
  await expect(body.getByTestId("slot-tab-slot_a")).toHaveAttribute("aria-selected", "true");
  await body.getByTestId("phase-logs").getByTestId("copy-logs").click();
  await expect(page.getByText("Logs copied to clipboard")).toBeVisible();
  const text = await page.evaluate(() => navigator.clipboard.readText());
  expect(text).toMatch(/^Phase: Numbers\nSlot: slot_a\n\n\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[INFO\] numbers on slot_a\n\[\d{2}:\d{2}:\d{2}\.\d{3}\] \[WARNING\] a second line$/);
});

test("a strip segment opens its phase row on its own slot; another slot's segment of the open row moves there", async () => {
  const segment = (slot: string) => page.locator(`[data-testid="strip-segment"][data-phase="numbers"][data-slot="${slot}"]`);
  const body = row("numbers").getByTestId("phase-run-body");
  const chevron = row("numbers").getByTestId("phase-chevron");
  if ((await chevron.getAttribute("aria-expanded")) === "true") await chevron.click();
  await expect(body).toHaveCount(0);
  await segment("slot_b").click();
  await expect(body).toHaveAttribute("data-slot", "slot_b");
  await expect(body.getByTestId("slot-tab-slot_b")).toHaveAttribute("aria-selected", "true");
  await expect(body.getByTestId("phase-logs")).toContainText("numbers on slot_b");
  await segment("slot_a").click();
  await expect(body).toHaveAttribute("data-slot", "slot_a");
  await body.getByTestId("slot-tab-slot_b").click();
  await expect(body).toHaveAttribute("data-slot", "slot_b");
});

test("a once-for-all phase shows one badge and no slot tabs; a 0 ms job shows no Duration and worker 0 is Worker 1", async () => {
  await open("shared_setup");
  await expect(row("shared_setup").getByTestId("phase-status").getByTestId("outcome-badge")).toHaveCount(1);
  await expect(row("shared_setup").getByTestId("slot-tabs")).toHaveCount(0);
  await expect(row("numbers").getByTestId("phase-status").getByTestId("outcome-badge")).toHaveCount(1);

  await open("checkpoint");
  const figures = row("checkpoint").getByTestId("execution-section");
  // A phase without code ends within the millisecond it starts as a rule,
  // but a loaded machine can take longer: whatever the job measured, the
  // page never shows a zero "Duration" (the figures' own rules are unit
  // tests of executionLines).
  await expect(figures).toContainText("Worker 1");
  await expect(figures).not.toContainText(/Duration0ms/);
  await expect(row("checkpoint").getByTestId("phase-logs")).toHaveCount(0);
});

test("plug rows: lights, the shared plug's repeated line once under its display name, the stage rows", async () => {
  const supply = page.locator('[data-testid="plug-row"][data-plug-key="psu"]');
  await expect(supply).toContainText("Bench Supply");
  await supply.getByTestId("plug-chevron").click();
  const lines = supply.getByTestId("log-line");
  await expect(lines.filter({ hasText: "supply ready" })).toHaveCount(1);
  await supply.getByTestId("copy-logs").click();
  const text = await page.evaluate(() => navigator.clipboard.readText());
  expect(text.split("\n").slice(0, 5)).toEqual(["Plug: Bench Supply", "Key: psu", "Module: plugs", "Class: Supply", ""]);
  const meter = page.locator('[data-testid="plug-row"][data-plug-key="meter"]');
  await expect(meter.getByTestId("plug-light")).toHaveCount(2);
  await meter.getByTestId("plug-chevron").click();
  await expect(supply.getByTestId("plug-log")).toHaveCount(0);
  // Each slot's meter writes the same line: within one second it shows once.
  await expect(meter.getByTestId("log-line").filter({ hasText: "meter up" }).first()).toBeVisible();
  await expect(page.getByTestId("plug-stage-setup-all")).toHaveAttribute("data-status", "pass");
  await expect(page.getByTestId("plug-stage-setup-all")).toContainText("Initialize Plug");
  await expect(page.getByTestId("plug-stage-teardown-each")).toContainText("Delete Plug");
  await page.getByTestId("plugs-section").screenshot({ path: join(SCREENS, "results-plugs-en.png") });
});

test("measurements: the number forms, a cut text, chips, a failed bound in pink, a limit not judged, the chart's names and sorted x", async () => {
  await open("numbers");
  const body = row("numbers").getByTestId("phase-run-body");
  const value = (key: string) => body.locator(`[data-testid="measurement-row"][data-key="${key}"] [data-testid="measurement-value"]`);
  const expected: [string, string][] = [
    ["tiny", "1.235e-4…"],
    ["big", "1.235e+4…"],
    ["exact", "12345.678"],
    ["pi", "3.142…"],
    ["half", "2.5"],
    ["thousand", "1000"],
    ["ok", "True"],
    ["label", '"abcdefghijklmno..."'],
  ];
  for (const [key, text] of expected) await expect(value(key), key).toHaveText(text);
  await expect(value("label").getByTestId("string-value")).toHaveAttribute("title", '"abcdefghijklmnop"');
  const chips = (key: string) => body.locator(`[data-testid="measurement-row"][data-key="${key}"] [data-testid="validator-chip"]`);
  await expect(chips("bounded")).toHaveText(["1<=x<=5"]);
  await expect(chips("equal")).toHaveText(["x ==2"]);
  await expect(body.locator('[data-testid="measurement-placeholder"][data-key="never_sent"]')).toBeVisible();
  await body.getByRole("tab", { name: /slot_a/ }).click();
  await body.screenshot({ path: join(SCREENS, "results-numbers-en.png") });

  await open("limits");
  const limits = row("limits").getByTestId("phase-run-body");
  const over = limits.locator('[data-testid="measurement-row"][data-key="over"]');
  await expect(over).toHaveAttribute("data-outcome", "FAIL");
  await expect(over).toHaveClass(/bg-pink/);
  await expect(over.locator("[data-failed]")).toHaveText("2");
  // A text that its numeric bound could not judge: its value, its limit
  // marked and not judged, the row failed.
  const grade = limits.locator('[data-testid="measurement-row"][data-key="grade"]');
  await expect(grade).toHaveAttribute("data-outcome", "FAIL");
  await expect(grade.getByTestId("measurement-value")).toHaveText('"high"');
  await expect(grade.getByTestId("outcome-badge")).toHaveAttribute("data-state", "fail");
  await expect(grade.locator("[data-failed]")).toHaveText("10");
  await expect(grade.getByTestId("not-judged")).toHaveText("not judged");
  await limits.screenshot({ path: join(SCREENS, "results-limits-en.png") });
  // The report keeps the limit UNSET; the dashboard's record of it is FAIL,
  // with the value.
  const written = reports(join(root, "bench"));
  expect(written.length).toBeGreaterThan(0);
  for (const report of written) {
    const kept = (report.phases as any[]).find((p) => p.name === "Limits").measurements.find((m: any) => m.name === "grade");
    expect(kept).toMatchObject({ value: { String: "high" }, validators: [{ operator: "<", outcome: "UNSET" }] });
    const sent = convertReportToRun(report, "p").phases.find((p) => p.name === "Limits")!.measurements.find((m) => m.name === "grade");
    expect(sent).toMatchObject({ outcome: "FAIL", measured_value: "high", validators: [{ outcome: "UNSET" }] });
  }

  await open("shapes");
  const shapes = row("shapes").getByTestId("phase-run-body");
  await shapes.locator('[data-testid="measurement-row"][data-key="config"]').click();
  await expect(shapes.getByTestId("json-content")).toContainText('"mode": "fast"');
  await expect(shapes.locator('[data-testid="measurement-row"][data-key="missing"] [data-testid="measurement-value"]')).toHaveText("");
  await shapes.locator('[data-testid="measurement-row"][data-key="curve"]').click();
  const chart = shapes.getByTestId("multi-dim-chart");
  await expect(chart).toHaveAttribute("data-series", JSON.stringify(["t (s)", "V", "V (2)"]));
  await expect(chart).toHaveAttribute("data-x", "[1,2,3]");
  await expect(chart.locator(".recharts-legend-item-text")).toHaveText(["V", "V (2)"]);
  await expect(shapes.getByTestId("axis-row")).toHaveCount(2);
  await shapes.getByTestId("axis-row").first().click();
  await expect(shapes.getByTestId("aggregation-row")).toContainText("max");
  await shapes.screenshot({ path: join(SCREENS, "results-chart-en.png") });
});

test("values at the edge: a 1 MB text cut, a chart of 10,000 points, axes of unequal length with text data", async () => {
  await open("oddities");
  const body = row("oddities").getByTestId("phase-run-body");
  const measured = (key: string) => body.locator(`[data-testid="measurement-row"][data-key="${key}"]`);
  await expect(measured("huge_text").getByTestId("measurement-value")).toHaveText('"xxxxxxxxxxxxxxx..."');
  await measured("long_curve").click();
  await expect(body.getByTestId("multi-dim-chart").locator(".recharts-line-curve")).toHaveCount(2, { timeout: scaled(20_000) });
  await measured("long_curve").click();
  await measured("ragged").click();
  const ragged = body.getByTestId("multi-dim-chart");
  await expect(ragged).toHaveAttribute("data-x", "[1,2,3]");
  await expect(ragged.locator(".recharts-line-curve")).toHaveCount(1);
});

test("the palette's phase and plug entries open and close the rows", async () => {
  await open("shapes");
  await row("shapes").getByTestId("phase-chevron").click();
  await expect(row("shapes").getByTestId("phase-run-body")).toHaveCount(0);
  await page.keyboard.press("Control+k");
  await page.getByRole("option", { name: /Expand Phase/ }).click();
  await expect(row("shapes").getByTestId("phase-run-body")).toBeVisible();
  const supply = page.locator('[data-testid="plug-row"][data-plug-key="psu"]');
  await supply.getByTestId("plug-chevron").click();
  await expect(supply.getByTestId("plug-log")).toBeVisible();
  await page.keyboard.press("Control+k");
  await page.getByRole("option", { name: /Collapse Plug/ }).click();
  await expect(supply.getByTestId("plug-log")).toHaveCount(0);
});

for (const theme of ["light", "dark"] as const) {
  for (const language of ["en", "fr", "de"] as const) {
    test(`the run view in ${theme}, ${language}`, async () => {
      await page.evaluate((t) => localStorage.setItem("theme", t), theme);
      await page.reload();
      await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
      await chooseLanguage(page, language);
      await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
      // A reloaded page starts in the editor: the run's view comes back
      // with the next run, so the screenshots follow a fresh run.
      await runToEnd();
      await page.getByTestId("plugs-section").screenshot({ path: join(SCREENS, `results-plugs-${theme}-${language}.png`) });
      await open("shapes");
      await row("shapes").locator('[data-testid="measurement-row"][data-key="curve"]').click();
      const chart = row("shapes").getByTestId("multi-dim-chart");
      await expect(chart.locator(".recharts-line-curve")).toHaveCount(2);
      await chart.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SCREENS, `results-run-view-${theme}-${language}.png`) });
      await open("flaky");
      await row("flaky").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(SCREENS, `results-attempts-${theme}-${language}.png`) });
    });
  }
}
