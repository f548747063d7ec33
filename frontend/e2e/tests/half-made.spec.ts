// New items in the phase sheet against the real application: what reaches
// the file is complete enough to load, new keys come from names, "Bind to"
// offers every measurement of the phase, and the phase's plugs follow its
// Python function.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import YAML from "yaml";
import { expect, openPhase, saved, section, test, useBridgeApp, type Bench } from "../support/sheetBench";
import { scaled } from "../support/timeScale";

useBridgeApp();

const phaseC = (bench: Bench) => YAML.parse(bench.read()).main.find((p: { key: string }) => p.key === "c");

test("a validator is written once complete, a radio comes with a key from its name and two options, and Bind to offers a measurement whose key is its name's", async ({ bench }) => {
  const { page } = bench;
  await openPhase(page, "Phase C");
  await section(page, "Measurements");
  await page.getByTestId("measurement-add-action").click();
  await page.getByTestId("measurement-new-name").fill("Supply Voltage");
  await page.getByTestId("measurement-new-add").click();
  await saved(bench, () => phaseC(bench).measurements?.[0]?.name === "Supply Voltage", "measurement added");

  // Its key left to its name (the file format derives it).
  await page.getByTestId("measurement-0").getByRole("button", { name: "Supply Voltage" }).click();
  await page.getByTestId("measurement-0-key").fill("");
  await page.getByTestId("measurement-0-key").blur();

  // The new validator stays out of the file until it has an operator and a value.
  await page.getByTestId("measurement-0-add-validator").click();
  await page.getByTestId("measurement-0-validator-0-operator").selectOption("<=");
  await page.getByTestId("measurement-0-unit").fill("V");
  await page.getByTestId("measurement-0-unit").blur();
  await saved(bench, () => phaseC(bench).measurements[0].unit === "V", "unit saved");
  expect(phaseC(bench).measurements[0].validators).toBeUndefined();
  await page.getByTestId("measurement-0-validator-0-expected").fill("5");
  await page.getByTestId("measurement-0-validator-0-expected").blur();
  await saved(bench, () => JSON.stringify(phaseC(bench).measurements[0].validators) === '[{"operator":"<=","expected_value":5}]', "validator saved");

  await section(page, "Operator UI");
  await page.getByTestId("component-add-action").click();
  await page.getByTestId("add-component-radio").click();
  await saved(bench, () => (phaseC(bench).ui?.components ?? []).length === 1, "radio saved");
  expect(phaseC(bench).ui.components[0]).toMatchObject({
    type: "radio",
    key: "radio",
    options: [
      { value: "option_1", label: "Option 1" },
      { value: "option_2", label: "Option 2" },
    ],
  });
  expect(bench.read()).not.toMatch(/component_\d|options: \[\]/);

  await page.getByTestId("component-bind").click();
  await expect(page.getByRole("button", { name: "measurements.supply_voltage" })).toBeVisible();
  await page.getByRole("button", { name: "measurements.supply_voltage" }).click();
  await saved(bench, () => phaseC(bench).ui.components[0].bind === "measurements.supply_voltage", "binding saved");
});

test("choosing a phase's Python function brings its plugs to the phase row without a reload", async ({ bench }) => {
  const { page } = bench;
  writeFileSync(join(bench.dir, "phases", "power.py"), "def prepare():\n    return None\n\n\ndef power():\n    return None\n\n\ndef measure():\n    return None\n\n\ndef powered(supply, relay):\n    return None\n");
  const row = page.locator('[data-testid="phase-row"][data-phase-key="c"]');
  await expect(row.getByRole("button", { name: "Plugs" })).toHaveCount(0);
  await openPhase(page, "Phase C");
  await section(page, "Python");
  await page.getByTestId("python-callable").click();
  await page.getByRole("menuitem", { name: "powered" }).click();
  await page.keyboard.press("Escape");
  await saved(bench, () => phaseC(bench).python === "phases.power:powered", "function saved");
  await expect(row.getByRole("button", { name: "Plugs" })).toHaveText("2", { timeout: scaled(30_000) });
});
