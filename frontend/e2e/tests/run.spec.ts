// Runs from the studio against the real application through its test
// bridge: real workers and plug processes, the unit row answered in the
// page, and the reports the run writes read back from disk.

import { test as base, expect, type Page } from "@playwright/test";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { BridgeApp } from "../support/bridgeApp";
import { benchFolder, childrenWatch, logPageErrors, removeBenchFolder } from "../support/runBench";
import { reports } from "../support/reports";
import { chooseLanguage } from "../support/screens";
import { scaled } from "../support/timeScale";

const SCREENS = fileURLToPath(new URL("../.artifacts/screens", import.meta.url));
mkdirSync(SCREENS, { recursive: true });

const PHASES = `import os, time

def quick(measurements):
    measurements["volts"] = 3.3

def hold():
    open("holding", "w").close()
    for _ in range(600):
        if os.path.exists("release"):
            return
        time.sleep(0.05)

def closing():
    open("closed", "w").close()
`;
const PLUGS = `class Psu:
    def setup(self):
        pass

class Dmm:
    def read(self):
        return 1.5
`;

type Options = { workers?: number; slots?: string[]; hold?: boolean; autoIdentify?: boolean; partPattern?: string; many?: number };

function procedureYaml({ workers, slots = ["slot_a"], hold = false, autoIdentify = false, partPattern, many = 0 }: Options): string {
  let yaml = 'name: Run Bench\nversion: "1.0.0"\nexecution:\n';
  if (workers !== undefined) yaml += `  workers: ${workers}\n`;
  yaml += "  slots:\n" + slots.map((s) => `    - key: ${s}\n      name: ${s.toUpperCase()}\n`).join("");
  yaml += "unit:\n";
  if (autoIdentify) yaml += "  auto_identify: true\n  serial_number:\n    default_value: SN-AUTO\n  part_number:\n    default_value: PN-AUTO\n";
  else yaml += "  serial_number:\n    pattern: ^SN\n  part_number:\n    default_value: PN-1\n";
  if (partPattern) yaml += `    pattern: '${partPattern}'\n`;
  yaml += "plugs:\n  - name: PSU\n    key: psu\n    python: plugs:Psu\n    scope: all\n  - name: DMM\n    key: dmm\n    python: plugs:Dmm\n    scope: each\n";
  yaml += "setup:\n  - name: Shared Setup\n    key: shared_setup\n    python: phases:quick\n    scope: all\n";
  yaml += "main:\n  - name: Measure\n    key: measure\n    python: phases:quick\n";
  if (hold) yaml += "  - name: Hold\n    key: hold\n    python: phases:hold\n";
  for (let i = 0; i < many; i++) yaml += `  - name: Step ${i}\n    key: step_${i}\n    python: phases:quick\n`;
  yaml += "teardown:\n  - name: Closing\n    key: closing\n    python: phases:closing\n";
  return yaml;
}

let app: BridgeApp;
base.describe.configure({ timeout: scaled(180_000) });
base.beforeAll(async () => {
  app = new BridgeApp();
  await app.start();
});
base.afterAll(async () => {
  await app?.stop();
});

type Bench = { dir: string; file: string; page: Page; open(options: Options): Promise<void> };

const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use) => {
    const folder = benchFolder("run", { "phases.py": PHASES, "plugs.py": PLUGS });
    const { dir } = folder;
    const file = join(dir, "procedure.yaml");
    logPageErrors(page, { console: true });
    const noneLeft = childrenWatch(app.pid!);
    await use({
      dir,
      file,
      page,
      async open(options) {
        writeFileSync(file, procedureYaml(options));
        await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
        await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
        await expect(page.getByTestId("execution-bar")).toBeVisible();
      },
    });
    // No worker or plug process of the test's runs is left.
    writeFileSync(join(dir, "release"), "");
    await noneLeft();
    removeBenchFolder(folder);
  },
});

const ended = (page: Page) => expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });
// A run that needs no answer from the page: every job done, then the button.
async function allDone(page: Page) {
  await expect(page.getByTestId("job-counter")).toHaveText(/^([1-9]\d*)\/\1$/, { timeout: scaled(120_000) });
  await ended(page);
}

async function identify(page: Page, slot: string, serial: string) {
  const form = page.getByTestId(`unit-form-${slot}`);
  await expect(form).toBeVisible({ timeout: scaled(120_000) });
  await form.getByTestId("unit-field-serial_number").fill(serial);
  await form.getByTestId("unit-continue").click();
}

test("a one-slot run: unit checks, the strip in one row, the clock stopped at the end, the report's unit; run again and its chord", async ({ bench }) => {
  const { page } = bench;
  await bench.open({});
  await page.getByTestId("run-button").click();
  const form = page.getByTestId("unit-form-slot_a");
  await expect(form).toBeVisible({ timeout: scaled(120_000) });
  const serial = form.getByTestId("unit-field-serial_number");
  await serial.fill("SN 1");
  await expect(form.getByTestId("unit-error-serial_number")).toHaveText("Serial Number can only contain letters, numbers, _ . : + -");
  await expect(form.getByTestId("unit-continue")).toBeDisabled();
  await serial.fill("   ");
  await form.getByTestId("unit-continue").click();
  await expect(form.getByTestId("unit-error-serial_number")).toHaveText("Serial Number is required");
  await page.screenshot({ path: join(SCREENS, "run-unit-row-en.png") });
  await serial.fill("SN-100");
  await form.getByTestId("unit-continue").click();
  await ended(page);

  const strip = page.getByTestId("strip");
  await expect(strip).toHaveAttribute("data-layout", "row");
  await expect(page.locator('[data-testid="strip-segment"][data-plug="dmm_slot_a"]').first()).toBeVisible();
  await expect(page.locator('[data-testid="strip-segment"][data-phase="measure"]')).toHaveAttribute("data-outcome", "pass");
  const clock = await page.getByTestId("run-clock").textContent();
  expect(clock).toMatch(/^\d{2}:\d{2}\.\d{3}$/);
  await page.waitForTimeout(300);
  expect(await page.getByTestId("run-clock").textContent()).toBe(clock);
  await expect(page.getByTestId("job-counter")).toHaveAttribute("data-workers", "8");
  await page.screenshot({ path: join(SCREENS, "run-bar-one-slot-en.png") });
  const first = reports(bench.dir);
  expect(first).toHaveLength(1);
  expect(JSON.stringify(first[0])).toContain("SN-100");

  // Run again: the same unit, no prompt; then the chord does the same.
  await page.getByTestId("run-again-button").click();
  await expect.poll(() => reports(bench.dir).length, { timeout: scaled(120_000) }).toBe(2);
  await ended(page);
  await page.keyboard.press("Control+Shift+Enter");
  await expect.poll(() => reports(bench.dir).length, { timeout: scaled(120_000) }).toBe(3);
  await ended(page);
  for (const report of reports(bench.dir)) expect(JSON.stringify(report)).toContain("SN-100");
});

// The second click of a double click lands while the first is still
// starting the run: it starts no second run over it.
test("a double click on Run starts one run, which ends", async ({ bench }) => {
  const { page } = bench;
  await bench.open({ autoIdentify: true });
  await page.getByTestId("run-button").dblclick();
  await allDone(page);
  await expect.poll(() => reports(bench.dir).length, { timeout: scaled(30_000) }).toBe(1);
  expect(reports(bench.dir)).toHaveLength(1);
});

test("three slots: a unit submitted on the second goes to the third, then back to the first", async ({ bench }) => {
  const { page } = bench;
  await bench.open({ slots: ["slot_a", "slot_b", "slot_c"] });
  await page.getByTestId("run-button").click();
  await expect(page.getByTestId("unit-form-slot_a")).toBeVisible({ timeout: scaled(120_000) });
  await page.getByTestId("unit-tab-slot_b").click();
  await identify(page, "slot_b", "SN-B");
  await expect(page.getByTestId("unit-tab-slot_c")).toHaveAttribute("aria-selected", "true");
  await identify(page, "slot_c", "SN-C");
  await expect(page.getByTestId("unit-tab-slot_a")).toHaveAttribute("aria-selected", "true");
  await identify(page, "slot_a", "SN-A");
  await ended(page);
  const report = JSON.stringify(reports(bench.dir));
  for (const serial of ["SN-A", "SN-B", "SN-C"]) expect(report).toContain(serial);
});

test("a refusal by the back end naming Part Number lands under that field only", async ({ bench }) => {
  const { page } = bench;
  // An inline flag the page's regular expressions do not take: only the back end checks it.
  await bench.open({ partPattern: "(?i)^pn-[0-9]+$" });
  await page.getByTestId("run-button").click();
  const form = page.getByTestId("unit-form-slot_a");
  await expect(form).toBeVisible({ timeout: scaled(120_000) });
  await form.getByTestId("unit-field-serial_number").fill("SN-1");
  await form.getByTestId("unit-field-part_number").fill("XX-1");
  await form.getByTestId("unit-continue").click();
  await expect(form.getByTestId("unit-error-part_number")).toContainText("Part Number does not match required format");
  await expect(form.getByTestId("unit-error-serial_number")).toHaveCount(0);
  await expect(form.getByTestId("unit-error-general")).toHaveCount(0);
  await form.getByTestId("unit-field-part_number").fill("pn-7");
  await form.getByTestId("unit-continue").click();
  await ended(page);
  expect(JSON.stringify(reports(bench.dir).at(-1))).toContain("pn-7");
});

test("three workers, two slots: the shared phase spans the grid; Stop mid-run shows stopping and the teardown runs", async ({ bench }) => {
  const { page } = bench;
  await bench.open({ workers: 3, slots: ["slot_a", "slot_b"], hold: true });
  await page.getByTestId("run-button").click();
  await identify(page, "slot_a", "SN-A");
  await expect(page.getByTestId("unit-tab-slot_b")).toHaveAttribute("aria-selected", "true");
  await identify(page, "slot_b", "SN-B");
  await expect.poll(() => existsSync(join(bench.dir, "holding")), { timeout: scaled(120_000) }).toBe(true);
  const strip = page.getByTestId("strip");
  await expect(strip).toHaveAttribute("data-layout", "grid");
  const shared = page.locator('[data-testid="strip-segment"][data-phase="shared_setup"]');
  await expect(shared).toHaveCount(1);
  expect(await shared.evaluate((e) => (e as HTMLElement).style.gridRow)).toMatch(/span 2/);
  await expect(page.getByTestId("job-counter")).toHaveAttribute("data-workers", "3");
  await page.screenshot({ path: join(SCREENS, "run-bar-two-slots-en.png") });
  // One tooltip, over the segment under the pointer, naming its slot in the grid.
  await shared.hover();
  await expect(page.getByTestId("strip-tooltip")).toHaveText("Shared Setup");
  await page.locator('[data-testid="strip-segment"][data-phase="closing"][data-slot="slot_b"]').hover();
  await expect(page.getByTestId("strip-tooltip")).toHaveText(/· slot_b$/);
  await page.getByTestId("stop-button").click();
  await expect(page.locator('[data-testid="strip-segment"][data-phase="hold"][data-outcome="stopping"]').first()).toBeVisible();
  // A stop lets the running phase finish: it is released now.
  writeFileSync(join(bench.dir, "release"), "");
  await ended(page);
  await expect(page.locator('[data-testid="strip-segment"][data-phase="closing"]').first()).toHaveAttribute("data-outcome", "pass");
  expect(existsSync(join(bench.dir, "closed"))).toBe(true);
  const report = JSON.stringify(reports(bench.dir).at(-1));
  expect(report).toContain('"stop"');
});

test("Kill ends a run with nothing left; Stop while starting sends pending and the run still ends", async ({ bench }) => {
  const { page } = bench;
  await bench.open({ hold: true });
  await page.getByTestId("run-button").click();
  await identify(page, "slot_a", "SN-K");
  await expect.poll(() => existsSync(join(bench.dir, "holding")), { timeout: scaled(120_000) }).toBe(true);
  await page.getByTestId("kill-button").click();
  await ended(page);
  expect(existsSync(join(bench.dir, "closed"))).toBe(false);

  // The start answers once the units are known: a stop while the form is
  // shown goes out as "pending" and cancels the starting run.
  const sent: string[] = [];
  page.on("websocket", (socket) => socket.on("framesent", (frame) => sent.push(String(frame.payload))));
  await page.reload();
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(20_000) });
  await page.getByTestId("run-button").click();
  await expect(page.getByTestId("unit-form-slot_a")).toBeVisible({ timeout: scaled(120_000) });
  await page.getByTestId("stop-button").click();
  await ended(page);
  await expect(page.getByTestId("unit-form-slot_a")).toHaveCount(0);
  expect(sent.some((f) => f.includes('"stop_execution"') && f.includes('"executionId":"pending"'))).toBe(true);
});

test("a strip of 400 phases over two slots stays within the bar beside the clock and the counter", async ({ bench }) => {
  const { page } = bench;
  await bench.open({ slots: ["slot_a", "slot_b"], autoIdentify: true, many: 400 });
  await page.getByTestId("run-button").click();
  await allDone(page);
  const box = async (id: string) => (await page.getByTestId(id).boundingBox())!;
  const [bar, clock, strip, counter] = [await box("execution-bar"), await box("run-clock"), await box("strip"), await box("job-counter")];
  expect(clock.x + clock.width).toBeLessThanOrEqual(strip.x);
  expect(strip.x + strip.width).toBeLessThanOrEqual(counter.x);
  expect(counter.x + counter.width).toBeLessThanOrEqual(bar.x + bar.width);
  // Every column keeps some of the strip's width.
  const last = await page.locator('[data-testid="strip-segment"][data-phase="step_399"][data-slot="slot_b"]').boundingBox();
  expect(last!.width).toBeGreaterThan(0);
  expect(last!.x + last!.width).toBeLessThanOrEqual(strip.x + strip.width + 0.5);
  await page.getByTestId("execution-bar").screenshot({ path: join(SCREENS, "run-bar-400-phases-en.png") });
});

test("a slot named shared opens the procedure sheet without a toast", async ({ bench }) => {
  const { page } = bench;
  await bench.open({ slots: ["shared"] });
  await page.getByTestId("run-button").click();
  await expect(page.getByRole("dialog")).toBeVisible({ timeout: scaled(20_000) });
  await expect(page.locator("[data-sonner-toast]")).toHaveCount(0);
});

test("an auto-identified slot shows its unit without a form; Run again is disabled", async ({ bench }) => {
  const { page } = bench;
  await bench.open({ autoIdentify: true });
  await page.getByTestId("run-button").click();
  await allDone(page);
  const row = page.getByTestId("phase-unit-input");
  if ((await row.getAttribute("data-open")) !== "true") await page.getByTestId("unit-row-chevron").click();
  await expect(page.getByTestId("unit-info-slot_a")).toContainText("SN-AUTO");
  await expect(page.getByTestId("unit-form-slot_a")).toHaveCount(0);
  await expect(page.getByTestId("run-again-button")).toBeDisabled();
});

test("the editor settings sheet switches the editing mode and the file keeps it", async ({ bench }) => {
  const { page } = bench;
  await bench.open({});
  await page.getByTestId("dependency-mode").click();
  await page.getByTestId("editing-parallel").click();
  const read = () => {
    const found: string[] = [];
    const walk = (d: string) => {
      if (!existsSync(d)) return;
      for (const n of readdirSync(d)) statSync(join(d, n)).isDirectory() ? walk(join(d, n)) : n === "editor_settings.json" && found.push(join(d, n));
    };
    walk(app.home);
    return found.map((f) => JSON.parse(readFileSync(f, "utf8")).sequential_dependencies);
  };
  await expect.poll(read, { timeout: scaled(10_000) }).toEqual([false]);
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("dependency-mode")).toHaveAttribute("data-mode", "parallel");
  await page.getByTestId("dependency-mode").click();
  await page.getByTestId("editing-sequential").click();
  await expect.poll(read, { timeout: scaled(10_000) }).toEqual([true]);
});

for (const language of ["fr", "de", "en"] as const) {
  test(`the unit row and the bar in ${language}`, async ({ bench }) => {
    const { page } = bench;
    await bench.open({ slots: ["slot_a", "slot_b"], hold: true });
    await chooseLanguage(page, language);
    await page.getByTestId("run-button").click();
    await expect(page.getByTestId("unit-form-slot_a")).toBeVisible({ timeout: scaled(120_000) });
    await page.getByTestId("unit-form-slot_a").getByTestId("unit-field-serial_number").fill("SN A");
    await page.getByTestId("unit-continue").scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(SCREENS, `run-unit-row-${language}.png`) });
    await identify(page, "slot_a", "SN-A");
    await identify(page, "slot_b", "SN-B");
    await expect.poll(() => existsSync(join(bench.dir, "holding")), { timeout: scaled(120_000) }).toBe(true);
    await page.getByTestId("stop-button").hover();
    await page.screenshot({ path: join(SCREENS, `run-bar-${language}.png`) });
    await page.getByTestId("stop-button").click();
    writeFileSync(join(bench.dir, "release"), "");
    await ended(page);
  });
}
