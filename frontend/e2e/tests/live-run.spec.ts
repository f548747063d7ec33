// The procedure while a run is live, on the real application through its
// test bridge: a change of the file on disk leaves the run's unit form and
// operator prompt answerable and is taken up at the run's end; every action
// that writes the procedure is disabled, with the reason as its tooltip.

import { test as base, expect, type Page, type WebSocketRoute } from "@playwright/test";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { app, useBridgeApp } from "../support/sheetBench";
import { benchFolder, childrenWatch, logPageErrors, removeBenchFolder } from "../support/runBench";
import { chooseLanguage, SCREENS_DIR } from "../support/screens";
import { scaled } from "../support/timeScale";

const PHASES = `def quiet():
    """Asks through its form only."""
`;

const YAML = (name: string) => `name: ${name}
version: "1.0.0"
execution:
  workers: 1
unit:
  serial_number:
    pattern: ^SN
  part_number:
    default_value: PN-1
main:
  - name: Inspect Board
    key: inspect
    python: phases:quiet
    ui:
      components:
        - type: radio
          key: verdict
          label: Verdict
          required: true
          default_value: good
          options:
            - { value: good, label: Looks good }
            - { value: defect, label: Defect found }
`;

const LOCKED = {
  en: "The procedure cannot be changed while a run is in progress",
  fr: "La procédure ne peut pas être modifiée pendant une exécution",
  de: "Die Prozedur kann während einer laufenden Ausführung nicht geändert werden",
};

useBridgeApp();
base.describe.configure({ timeout: scaled(180_000) });

// `changeOnDisk` writes the file and returns once the page has had its
// change event and has read the file for it (what the page does with a
// change comes after that reading).
type Bench = { file: string; page: Page; changeOnDisk(name: string): Promise<void> };

const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use) => {
    const folder = benchFolder("live", { "phases.py": PHASES, "procedure.yaml": YAML("Live Bench") });
    const file = join(folder.dir, "procedure.yaml");
    let events = 0;
    const reads = new Set<number>();
    let answered = 0;
    await page.routeWebSocket(/\/ws(\?|$)/, (ws: WebSocketRoute) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        try {
          const m = JSON.parse(String(message));
          if (m.cmd === "read_procedure_file" && events > 0) reads.add(m.id);
        } catch {
          // Not JSON: passed on as it is.
        }
        server.send(message);
      });
      server.onMessage((message) => {
        try {
          const m = JSON.parse(String(message));
          if (String(message).includes("yaml-file-changed-event")) events++;
          if (reads.has(m.id)) {
            reads.delete(m.id);
            answered++;
          }
        } catch {
          // Passed on below.
        }
        ws.send(message);
      });
    });
    logPageErrors(page);
    const noneLeft = childrenWatch(app.pid!);
    await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
    await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
    await use({
      file,
      page,
      async changeOnDisk(name) {
        const seen = events;
        const done = answered;
        writeFileSync(file, YAML(name));
        await expect.poll(() => events > seen && answered > done, { timeout: scaled(20_000) }).toBe(true);
        // What the handler does after the reading is done in the page's next tasks.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      },
    });
    // A run that a failed test left waiting is ended first.
    if ((await page.getByTestId("run-button").count()) === 0) {
      await page.keyboard.press("Escape");
      await page.keyboard.press("Control+Delete");
      await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
    }
    await noneLeft();
    removeBenchFolder(folder);
  },
});

const row = (page: Page) => page.locator('[data-phase-key="inspect"]');

test("a change on disk during the run leaves its unit form and its prompt answerable; it is loaded at the run's end, with a notice", async ({ bench }) => {
  const { page } = bench;
  await page.getByTestId("run-button").click();
  const form = page.getByTestId("unit-form-slot_a");
  await expect(form).toBeVisible({ timeout: scaled(120_000) });
  await bench.changeOnDisk("Changed At Unit");
  await expect(form).toBeVisible();
  await form.getByTestId("unit-field-serial_number").fill("SN-1");
  await form.getByTestId("unit-continue").click();

  const proceed = row(page).getByTestId("prompt-continue");
  await expect(proceed).toBeVisible({ timeout: scaled(120_000) });
  await bench.changeOnDisk("Changed At Prompt");
  await expect(proceed).toBeVisible();
  await proceed.click();

  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });
  await expect(page.locator("[data-sonner-toast]").filter({ hasText: "The procedure file changed during the run; it has been reloaded." })).toBeVisible();
  await expect(page.getByTestId("procedure-name")).toHaveText("Changed At Prompt");
  // The run's results stay in view under the reloaded procedure.
  await expect(row(page).getByTestId("phase-status")).toBeVisible();
});

test("while the run is live, adding a phase and the palette's writing entries are disabled with the reason, and the file is not written", async ({ bench }) => {
  const { page, file } = bench;
  const before = readFileSync(file, "utf8");
  await page.getByTestId("run-button").click();
  await expect(page.getByTestId("unit-form-slot_a")).toBeVisible({ timeout: scaled(120_000) });

  const add = page.getByTestId("add-phase-main");
  await expect(add).toBeDisabled();
  for (const language of ["fr", "de", "en"] as const) {
    await chooseLanguage(page, language);
    await page.getByTestId("edit-locked").first().hover();
    await expect(page.getByRole("tooltip")).toHaveText(LOCKED[language]);
    await page.screenshot({ path: `${SCREENS_DIR}live-run-locked-${language}.png` });
    // Away in steps: the tooltip stays while the pointer may be on its way to it.
    await page.mouse.move(0, 0, { steps: 5 });
    await expect(page.getByRole("tooltip")).toHaveCount(0);
  }

  await page.keyboard.press("Control+K");
  const save = page.locator('[data-command-id="save-procedure"]');
  await expect(save).toHaveAttribute("data-disabled", "true");
  await expect(save.getByTestId("command-disabled-reason")).toHaveText(LOCKED.en);
  await expect(page.locator('[data-command-id="configure-execution"]')).toHaveAttribute("data-disabled", "true");
  await page.screenshot({ path: `${SCREENS_DIR}live-run-palette-en.png` });
  await save.click({ force: true });
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+S");
  await add.click({ force: true });

  const form = page.getByTestId("unit-form-slot_a");
  await form.getByTestId("unit-field-serial_number").fill("SN-2");
  await form.getByTestId("unit-continue").click();
  await row(page).getByTestId("prompt-continue").click({ timeout: scaled(120_000) });
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });
  expect(readFileSync(file, "utf8")).toBe(before);
  await expect(add).toBeEnabled();
  await expect(page.getByTestId("phase-row")).toHaveCount(1);
});
