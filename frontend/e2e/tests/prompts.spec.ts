// Operator prompts against the real application through its test bridge: a
// run of the prompt fixture (real workers), the display-only form updated
// live by its phase, the form of every input kind checked and answered, and
// the answers read back from report.json.

import { test as base, expect, type Page, type WebSocketRoute } from "@playwright/test";
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { BridgeApp } from "../support/bridgeApp";
import { descendants, leftoverChildren } from "../support/processes";
import { reports } from "../support/reports";
import { WINDOW_SETTINGS, type Language } from "../support/frameNames";
import { chooseLanguage } from "../support/screens";
import { scaled } from "../support/timeScale";

const FIXTURE = fileURLToPath(new URL("../bridge/fixture-prompts", import.meta.url));
const SCREENS = fileURLToPath(new URL("../.artifacts/screens", import.meta.url));
mkdirSync(SCREENS, { recursive: true });

let app: BridgeApp;
base.describe.configure({ timeout: scaled(240_000) });
base.beforeAll(async () => {
  app = new BridgeApp();
  await app.start();
});
base.afterAll(async () => {
  await app?.stop();
});

// Every invoke the page sends over the bridge's socket; `refuse` answers
// the next operator answer with an error instead of passing it on.
type Wire = { sent: { cmd: string; args: Record<string, any> }[]; refuseNext: boolean };

type Bench = { dir: string; page: Page; wire: Wire; open(file?: string): Promise<void> };

const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use) => {
    const root = mkdtempSync(join(tmpdir(), "zr-prompts-"));
    const dir = join(root, "prompts");
    cpSync(FIXTURE, dir, { recursive: true });
    const wire: Wire = { sent: [], refuseNext: false };
    await page.routeWebSocket(/\/ws(\?|$)/, (ws: WebSocketRoute) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        const text = String(message);
        try {
          const m = JSON.parse(text);
          if (m.cmd) wire.sent.push({ cmd: m.cmd, args: m.args ?? {} });
          if (m.cmd === "submit_native_ui_response" && wire.refuseNext) {
            wire.refuseNext = false;
            ws.send(JSON.stringify({ id: m.id, err: "Failed to send response" }));
            return;
          }
        } catch {
          // Not JSON (the bridge's echo): passed on as it is.
        }
        server.send(message);
      });
    });
    page.on("pageerror", (e) => console.log("[pageerror]", e.message));
    const before = new Set(descendants(app.pid!).map((p) => p.pid));
    await use({
      dir,
      page,
      wire,
      async open(name = "procedure.yaml") {
        const file = join(dir, name);
        await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
        await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
        await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
      },
    });
    writeFileSync(join(dir, "release_watch"), "");
    const left = await leftoverChildren(app.pid!, [...before], 15_000);
    expect(left.map((p) => `${p.pid} ${p.name}`), "processes left after the test").toEqual([]);
    rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  },
});

const component = (page: Page, key: string) => page.locator(`[data-testid="prompt-component"][data-key="${key}"]`);
const errorOf = (page: Page, key: string) => component(page, key).getByTestId("prompt-error");

// The form's section in each language and theme, switched in place (the
// run keeps its requests).
const HIDE_OVERLAYS = '[data-testid="execution-bar"], [data-sonner-toaster], header, [role="alert"]:not([data-testid="prompt-error"]) { visibility: hidden !important; }';

// The operator section in a window tall enough to hold it whole.
async function shoot(page: Page, file: string, what = page.getByTestId("operator-section")) {
  const viewport = page.viewportSize()!;
  await page.setViewportSize({ width: viewport.width, height: 2600 });
  await what.screenshot({ path: join(SCREENS, file), style: HIDE_OVERLAYS });
  await page.setViewportSize(viewport);
}

async function shootSection(page: Page, name: string) {
  const languages: Language[] = ["en", "fr", "de"];
  for (const theme of ["light", "dark"]) {
    for (const language of languages) {
      await chooseLanguage(page, language);
      await page.mouse.move(0, 0);
      await shoot(page, `prompt-${name}-${theme}-${language}.png`);
    }
    await page.getByRole("button", { name: WINDOW_SETTINGS.de }).click();
    await page.getByRole("menuitem", { name: /^(Dunkler|Heller) Modus/ }).click();
  }
  await chooseLanguage(page, "en");
}

test("a display-only form follows its phase; the form of every kind is checked, refused once, answered, and the report holds the answers", async ({ bench }) => {
  const { page, dir, wire } = bench;
  await bench.open();
  await page.getByTestId("run-button").click();

  // The display-only form: no button, live values and components.
  const watch = page.locator('[data-phase-key="watch"]');
  await expect(watch.getByTestId("prompt-auto-continue")).toHaveText("Auto-continuing when complete", { timeout: scaled(120_000) });
  await expect(watch.getByTestId("prompt-continue")).toHaveCount(0);
  await expect(component(page, "note").getByTestId("prompt-text")).toHaveText("Board powered");
  await expect(component(page, "progress").getByTestId("prompt-progress-text")).toHaveText("7 / 10");
  await expect(component(page, "attitude").getByTestId("prompt-attitude")).toHaveText(/Roll\s*20\.00°\s*Pitch\s*-7\.50°/);
  await expect(component(page, "added").getByTestId("prompt-text")).toHaveText("Added while running");
  await expect(component(page, "missing_photo").getByTestId("prompt-image-failed")).toHaveText("Image failed to load");
  await expect(component(page, "photo").getByTestId("prompt-image")).toHaveJSProperty("complete", true);
  await expect(watch.getByTestId("phase-logs")).toContainText("watch phase is live");
  await shootSection(page, "display");
  writeFileSync(join(dir, "release_watch"), "");

  // The form of every input kind.
  const ask = page.locator('[data-phase-key="ask"]');
  await expect(ask.getByTestId("prompt-continue")).toBeVisible({ timeout: scaled(60_000) });
  // The first text field takes the keyboard once the row has opened.
  await expect(component(page, "operator").locator("input")).toBeFocused();
  await expect(component(page, "mode").getByRole("combobox")).toHaveText("Fast");
  await expect(component(page, "notes").locator("textarea")).toHaveValue("preset by the phase");
  await expect(ask.getByTestId("prompt-unknown")).toHaveText("Unknown component type: gauge");
  await expect(component(page, "colour").getByTestId("prompt-image-grid")).toHaveCSS("grid-template-columns", /^(\S+ ){2}\S+$/);
  await expect(component(page, "parts").getByTestId("prompt-image-grid")).toHaveCSS("grid-template-columns", /^\S+ \S+$/);
  await expect(component(page, "colour").locator('[data-value="grey"]')).toContainText("No image");

  // Everything empty: the messages, the toast, and no answer sent.
  await ask.getByTestId("prompt-continue").click();
  await expect(page.getByText("Please fix validation errors before continuing")).toBeVisible();
  await expect(errorOf(page, "operator")).toHaveText("Required");
  await expect(errorOf(page, "voltage_in")).toHaveText("Required and must be between 0 and 10");
  await expect(errorOf(page, "confirm")).toHaveCount(0);
  await expect(errorOf(page, "steps")).toHaveText("At least one selection required");
  expect(wire.sent.filter((m) => m.cmd === "submit_native_ui_response")).toHaveLength(0);
  await shoot(page, "prompt-errors-light-en.png");

  // Each change is checked at once.
  const operator = component(page, "operator").locator("input");
  await operator.fill("ab");
  await expect(errorOf(page, "operator")).toHaveText("Must be at least 3 characters");
  await operator.fill("Ada");
  await expect(errorOf(page, "operator")).toHaveCount(0);
  await expect(component(page, "operator").getByTestId("prompt-valid")).toBeVisible();
  await component(page, "half").locator("input").fill("1.2");
  await expect(errorOf(page, "half")).toHaveText("Must be a multiple of 0.5");
  await component(page, "half").locator("input").fill("1.5");
  await expect(errorOf(page, "half")).toHaveCount(0);
  await component(page, "voltage_in").locator("input").fill("3.3");
  await component(page, "serial").locator("input").fill("SN-PROMPT");
  await component(page, "pcb").locator("input").fill("PCB-9");
  await component(page, "fixture_kind").getByRole("radio", { name: "Clamp" }).click();
  await component(page, "steps").getByText("Cleaned").click();
  await component(page, "checks").getByRole("button", { name: "Checks" }).click();
  await page.getByRole("option", { name: "Visual" }).click();
  await page.getByRole("option", { name: "X-ray" }).click();
  await page.keyboard.press("Escape");
  await component(page, "colour").locator('[data-value="blue"]').click();
  await component(page, "parts").locator('[data-value="a"]').press("Enter");
  await expect(component(page, "parts").locator('[data-value="a"]')).toHaveAttribute("aria-checked", "true");
  await expect(ask.getByTestId("prompt-error")).toHaveCount(0);
  await shootSection(page, "inputs");

  // The back end refuses once: the form stays, with the toast.
  wire.refuseNext = true;
  await ask.getByTestId("prompt-continue").click();
  await expect(page.getByText("Failed to submit response")).toBeVisible();
  await expect(ask.getByTestId("prompt-form")).toBeVisible();
  await ask.getByTestId("prompt-continue").click();
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });

  // What went: every input as the form showed it, touched or not.
  const answers = wire.sent.filter((m) => m.cmd === "submit_native_ui_response");
  expect(answers).toHaveLength(2);
  const { values, boundMeasurements } = answers[1]!.args;
  expect(values).toMatchObject({
    operator: { string_val: "Ada" },
    voltage_in: { number_val: 3.3 },
    half: { number_val: 1.5 },
    level: { number_val: 40 },
    mode: { string_val: "fast" },
    confirm: { bool_val: false },
    fixture_kind: { string_val: "clamp" },
    checks: { string_val: "visual,xray" },
    steps: { string_val: "clean" },
    colour: { string_val: "blue" },
    parts: { string_val: "a" },
    notes: { string_val: "preset by the phase" },
  });
  expect(values.intro).toBeUndefined();
  expect(boundMeasurements.voltage).toEqual({ number_val: 3.3 });

  // What the report holds: bound measurements on the phase, the unit's
  // fields on the unit, and what the next phase saw.
  const report = reports(dir).at(-1)!;
  const measured = (phase: string) => Object.fromEntries((report.phases as any[]).find((p) => p.name === phase).measurements.map((m: any) => [m.name, m.value]));
  expect(measured("Ask Operator")).toEqual({ voltage: { Numeric: 3.3 }, mode: { String: "fast" }, level: { Numeric: 40 }, confirmed: { Boolean: false } });
  expect(report.unit).toMatchObject({ serial_number: "SN-PROMPT", sub_units: { pcb: "PCB-9" } });
  const seen = measured("Record Answers");
  expect(JSON.parse(seen.seen_ask.String)).toMatchObject({ voltage: 3.3, mode: "fast", level: 40, confirmed: false });
  expect(JSON.parse(seen.seen_unit.String)).toEqual({ serial_number: "SN-PROMPT", sub_units: { pcb: "PCB-9" } });

  // After the run the row shows the form as it was answered, disabled.
  await ask.getByRole("button", { name: "Ask Operator", exact: true }).click();
  await expect(ask.getByTestId("prompt-answer")).toHaveAttribute("data-answered", "true");
  await expect(component(page, "mode").getByRole("combobox")).toHaveText("Fast");
  await expect(component(page, "fixture_kind").getByRole("radio", { name: "Clamp" })).toBeChecked();
  await expect(component(page, "operator").locator("input")).toHaveValue("Ada");
  await shoot(page, "prompt-answered-light-en.png");
});

test("a prompt of a phase run once for all slots is answered in its row; two slots ask at once, each in its own tab", async ({ bench }) => {
  const { page, dir } = bench;
  await bench.open("two-slots.yaml");
  await page.getByTestId("run-button").click();

  const bench_ = page.locator('[data-phase-key="bench"]');
  await expect(bench_.getByTestId("prompt-continue")).toBeVisible({ timeout: scaled(120_000) });
  await expect(bench_.getByTestId("slot-tabs")).toHaveCount(0);
  await component(page, "temp").locator("input").fill("21.5");
  await bench_.getByTestId("prompt-continue").click();

  // Both slots ask; the row shows one slot's form at a time.
  const row = page.locator('[data-phase-key="slot_check"]');
  for (let answered = 0; answered < 2; answered++) {
    await expect(row.getByTestId("prompt-continue")).toBeVisible({ timeout: scaled(60_000) });
    const slot = await row.getByTestId("phase-run-body").getAttribute("data-slot");
    expect(["slot_a", "slot_b"]).toContain(slot);
    if (answered === 0) await shoot(page, "prompt-slot-tabs-light-en.png", row);
    await row.locator('[data-testid="prompt-component"][data-key="fixture"] input').fill(`FX-${slot}`);
    await row.getByTestId("prompt-continue").click();
    await expect(row.locator(`[data-testid="phase-run-body"][data-slot="${slot}"] [data-testid="prompt-form"]`)).toHaveCount(0);
  }
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });

  const bySlot = Object.fromEntries(reports(dir).map((r) => [r.phases.find((p: any) => p.name === "Slot Check").slot_id, r]));
  for (const slot of ["slot_a", "slot_b"]) {
    const measured = bySlot[slot].phases.find((p: any) => p.name === "Slot Check").measurements;
    expect(measured).toEqual([expect.objectContaining({ name: "fixture", value: { String: `FX-${slot}` } })]);
  }
  expect(JSON.stringify(reports(dir))).toContain('"temperature","value":{"Numeric":21.5}');
});

test("in edit mode an open row previews its components, each opening the phase sheet on itself; a phase without any offers to add one", async ({ bench }) => {
  const { page } = bench;
  await bench.open();
  const ask = page.locator('[data-phase-key="ask"]');
  await ask.getByRole("button", { name: "Ask Operator", exact: true }).click();
  await expect(ask.getByTestId("operator-preview-item")).toHaveCount(15);
  await shoot(page, "prompt-edit-preview-light-en.png", ask);
  await ask.getByRole("button", { name: "Mode", exact: true }).click();
  await expect(page.getByTestId("phase-sheet")).toBeVisible();
  await expect(page.locator('[data-component-key="mode"] [aria-expanded="true"]')).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("phase-sheet")).toHaveCount(0);

  const record = page.locator('[data-phase-key="record"]');
  await record.getByRole("button", { name: "Record Answers", exact: true }).click();
  await record.getByTestId("operator-empty").getByRole("button", { name: "Add Component" }).click();
  await expect(page.getByRole("dialog", { name: "Add UI Component" })).toBeVisible();
});

// The row of a finished attempt: the operator chose "Defect found" over the
// default "Looks good", and the section shows that choice; the phase's
// limit was never measured and reads so, failed. A prompt that a stop
// closed was never answered: nothing is chosen.
test("a finished attempt shows the operator's answer, not the default; an unanswered one shows nothing chosen", async ({ bench }) => {
  const { page, dir } = bench;
  await bench.open("answer.yaml");
  const row = page.locator('[data-phase-key="inspect"]');
  const verdict = (label: string) => component(page, "verdict").getByRole("radio", { name: label });
  const openRow = async () => {
    if ((await row.getByTestId("phase-run-body").count()) === 0) await row.getByRole("button", { name: "Inspect Board", exact: true }).click();
    await expect(row.getByTestId("phase-run-body")).toBeVisible();
  };

  await page.getByTestId("run-button").click();
  await expect(row.getByTestId("prompt-continue")).toBeVisible({ timeout: scaled(120_000) });
  await expect(verdict("Looks good")).toBeChecked();
  await verdict("Defect found").click();
  await row.getByTestId("prompt-continue").click();
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });

  await openRow();
  await expect(row.getByTestId("prompt-answer")).toHaveAttribute("data-answered", "true");
  await expect(verdict("Defect found")).toBeChecked();
  await expect(verdict("Looks good")).not.toBeChecked();
  const ripple = row.locator('[data-testid="measurement-row"][data-key="ripple"]');
  await expect(ripple).toHaveAttribute("data-outcome", "FAIL");
  await expect(ripple.getByTestId("not-measured")).toHaveText("not measured");
  await expect(ripple.getByTestId("validator-chip")).toHaveText("x<=50");
  await shoot(page, "prompt-answer-after-run-light-en.png", row.getByTestId("phase-run-body"));
  const report = reports(dir).at(-1)!;
  expect(report.outcome).toBe("fail");
  const phase = (report.phases as any[]).find((p) => p.name === "Inspect Board");
  expect(phase.outcome).toBe("fail");
  expect(phase.measurements).toEqual([expect.objectContaining({ name: "ripple", value: "Null", unit: "mV", validators: [expect.objectContaining({ outcome: "UNSET" })] })]);

  // A run stopped while the prompt waits: the attempt ends stopped, unanswered.
  await page.getByTestId("run-button").click();
  await expect(row.getByTestId("prompt-continue")).toBeVisible({ timeout: scaled(120_000) });
  await page.getByTestId("stop-button").click();
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });
  await openRow();
  await expect(row.getByTestId("prompt-answer")).toHaveAttribute("data-answered", "false");
  await expect(verdict("Looks good")).not.toBeChecked();
  await expect(verdict("Defect found")).not.toBeChecked();
  await shoot(page, "prompt-unanswered-after-stop-light-en.png", row.getByTestId("phase-run-body"));
  expect(reports(dir).at(-1)!.outcome).toBe("stop");
});
