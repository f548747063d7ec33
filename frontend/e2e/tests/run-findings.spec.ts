// A run of a procedure with a finding that the back end still starts (a
// Python function that does not exist): started from the "YAML Syntax
// Error" panel, it asks for its unit in a form the user can reach, and the
// palette offers no way out of the live run but Stop and Kill. Real
// workers, through the application's test bridge.

import { test as base, expect, type Page } from "@playwright/test";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { app, useBridgeApp } from "../support/sheetBench";
import { benchFolder, childrenWatch, logPageErrors, removeBenchFolder } from "../support/runBench";
import { reports } from "../support/reports";
import { shootEachLanguageAndTheme } from "../support/screens";
import { scaled } from "../support/timeScale";

const SCREENS = fileURLToPath(new URL("../.artifacts/screens", import.meta.url));

const PHASES = "def quick(measurements):\n    measurements['volts'] = 3.3\n";
const PROCEDURE = `name: Finding Bench
version: "1.0.0"
execution:
  slots:
    - key: slot_a
      name: SLOT_A
unit:
  serial_number:
    pattern: ^SN
  part_number:
    default_value: PN-1
main:
  - name: Measure
    key: measure
    python: phases:quick
  - name: Missing
    key: missing
    python: phases:no_such_function
`;

useBridgeApp();
base.describe.configure({ timeout: scaled(180_000) });

type Bench = { dir: string; page: Page };

const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use) => {
    const folder = benchFolder("findings", { "phases.py": PHASES, "procedure.yaml": PROCEDURE });
    const { dir } = folder;
    const file = join(dir, "procedure.yaml");
    logPageErrors(page);
    const noneLeft = childrenWatch(app.pid!);
    await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
    await expect(page.getByTestId("yaml-error")).toBeVisible({ timeout: scaled(20_000) });
    await use({ dir, page });
    // No worker or plug process of the test's run is left.
    await noneLeft();
    removeBenchFolder(folder);
  },
});

test("Control+Enter on the error panel: the unit form is there to answer, the palette offers Stop and Kill only, and the run ends", async ({ bench }) => {
  const { page } = bench;
  await expect(page.getByTestId("studio-page")).toHaveCount(0);
  await page.keyboard.press("Control+Enter");
  const form = page.getByTestId("unit-form-slot_a");
  await expect(form).toBeVisible({ timeout: scaled(120_000) });
  await expect(page.getByTestId("yaml-error")).toBeVisible();

  await page.keyboard.press("Control+K");
  await expect(page.getByTestId("command-palette")).toBeVisible();
  const execution = page.locator("[cmdk-group]").filter({ has: page.locator("[cmdk-group-heading]", { hasText: "Execution" }) });
  await expect(execution.locator("[cmdk-item]")).toHaveText([/Configure Execution/, /Stop Test/, /Kill Test/]);
  await page.screenshot({ path: join(SCREENS, "palette-live-run-en.png") });
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("command-palette")).toHaveCount(0);

  await shootEachLanguageAndTheme(page, "run-findings-unit-form", () => expect(form).toBeVisible());

  await form.getByTestId("unit-field-serial_number").fill("SN-7");
  await form.getByTestId("unit-continue").click();
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(120_000) });
  // Ended, the page is the panel again; the report holds the unit.
  await expect(page.getByTestId("studio-page")).toHaveCount(0);
  await expect(page.getByTestId("yaml-error")).toBeVisible();
  await expect.poll(() => reports(bench.dir).length, { timeout: scaled(30_000) }).toBe(1);
  expect(JSON.stringify(reports(bench.dir)[0])).toContain("SN-7");
});
