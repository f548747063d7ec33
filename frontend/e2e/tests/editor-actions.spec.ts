// The editor does what the user did, against the real application through
// its test bridge: a measurement stays open while its key is typed, a plug
// key left invalid never reaches the file, the actions in section headers
// act by mouse and by key, an open phase row shows its measurements in edit
// mode, and the home page's template covers load under the page's policy.
// Screenshots of these views in each language and theme.

import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import YAML from "yaml";
import { app, closeSheet, expect, openPhase, saved, section, test, useBridgeApp, type Bench } from "../support/sheetBench";
import { configureButton } from "../support/frameNames";
import { chooseLanguage, shoot, studioIn } from "../support/screens";

useBridgeApp();

const COVER = readFileSync(fileURLToPath(new URL("../../public/icon.png", import.meta.url)));
const doc = (bench: Bench) => YAML.parse(bench.read());
const phase = (bench: Bench, key: string) => (doc(bench).main ?? []).find((p: { key?: string }) => p.key === key);

async function addMeasurement(page: Page, name: string) {
  await page.getByTestId("measurement-add-action").click();
  await page.getByTestId("measurement-new-name").fill(name);
  await page.getByTestId("measurement-new-add").click();
}

test("a measurement stays open while its key is typed, and the key is saved", async ({ bench }) => {
  const { page } = bench;
  await openPhase(page, "Phase C");
  await section(page, "Measurements");
  await addMeasurement(page, "Supply Voltage");
  await addMeasurement(page, "Ripple");
  await page.getByTestId("measurement-1").getByRole("button", { name: "Ripple" }).click();
  const key = page.getByTestId("measurement-1-key");
  await key.fill("");
  await expect(key).toBeVisible();
  await key.pressSequentially("ripple_mv");
  await expect(key).toHaveValue("ripple_mv");
  await page.getByTestId("measurement-1-unit").click();
  await saved(bench, () => phase(bench, "c")?.measurements?.[1]?.key === "ripple_mv", "key saved");
  // Deleting the one before keeps it open.
  await page.getByTestId("measurement-0").getByRole("button", { name: "Supply Voltage" }).click();
  await page.getByTestId("measurement-0-delete").click();
  await expect(page.getByTestId("measurement-0-key")).toHaveValue("ripple_mv");
});

test("a plug key left invalid on close keeps the stored key; the other edits and later saves are written", async ({ bench }) => {
  const { page } = bench;
  await page.getByRole("button", { name: "Configure Relay", exact: true }).click();
  await page.getByTestId("plug-name").fill("Relay Bank");
  await page.getByTestId("plug-key").fill("bad key");
  await expect(page.getByText("Only letters, digits, and underscores are allowed.")).toBeVisible();
  await closeSheet(page);
  await expect(page.getByText("Plug configuration saved")).toBeVisible();
  const y = await saved(bench, (text) => (YAML.parse(text).plugs ?? []).some((p: { name: string }) => p.name === "Relay Bank"), "plug name saved");
  // The untouched plug keeps the key the file spells out.
  expect(YAML.parse(y).plugs.map((p: { key?: string; name: string }) => [p.name, p.key])).toEqual([
    ["Supply", "supply"],
    ["Relay Bank", "relay"],
  ]);
  // The next edit is saved too: the file was never refused.
  await page.getByRole("switch", { name: /Phase A/ }).click();
  await saved(bench, () => phase(bench, "a")?.enabled === false, "phase A disabled");
});

test.describe("section header actions act, by mouse and by key, and never fold the section", () => {
  const cases: [string, string, (page: Page) => Promise<void>, string][] = [
    ["a click on the Measurements +", "measurement-add-action", (page) => page.getByTestId("measurement-add-action").click(), "measurement-new-name"],
    ["Enter on the Measurements +", "measurement-add-action", (page) => page.keyboard.press("Enter"), "measurement-new-name"],
    ["Space on the Measurements +", "measurement-add-action", (page) => page.keyboard.press(" "), "measurement-new-name"],
    ["Enter on the Operator UI +", "component-add-action", (page) => page.keyboard.press("Enter"), "component-search"],
    ["Space on the Operator UI +", "component-add-action", (page) => page.keyboard.press(" "), "component-search"],
  ];
  for (const [name, action, press, shown] of cases) {
    test(name, async ({ bench }) => {
      const { page } = bench;
      await openPhase(page, "Phase C");
      await page.getByTestId(action).focus();
      await press(page);
      await expect(page.getByTestId(shown)).toBeVisible();
      if (shown === "measurement-new-name") {
        await expect(page.getByTestId(shown)).toBeFocused();
        await page.getByTestId(shown).fill("Current");
        await page.keyboard.press("Enter");
        await saved(bench, () => phase(bench, "c")?.measurements?.[0]?.name === "Current", "measurement added");
      }
    });
  }
});

test("an open phase row in edit mode shows its measurements; the pen opens the sheet on one, Add Measurement on the new row", async ({ bench }) => {
  const { page } = bench;
  const row = page.locator('[data-testid="phase-row"][data-phase-key="c"]');
  await row.getByTestId("phase-chevron").click();
  await expect(row.getByTestId("measurements-empty")).toContainText("No Measurements");
  await row.getByTestId("measurements-add").click();
  await expect(page.getByTestId("measurement-new-name")).toBeFocused();
  await page.getByTestId("measurement-new-name").fill("Supply Voltage");
  await page.keyboard.press("Enter");
  await addMeasurement(page, "Ripple");
  await closeSheet(page);
  const table = row.getByTestId("measurements-section").getByTestId("measurement-table");
  await expect(table.getByTestId("measurement-placeholder")).toHaveText([/Supply Voltage/, /Ripple/]);
  await table.getByRole("button", { name: "Edit Ripple" }).click();
  await expect(page.getByTestId("measurement-1-key")).toBeVisible();
  await expect(page.getByTestId("measurement-0-key")).toHaveCount(0);
});

test("the template covers load under the page's policy", async ({ page }) => {
  const blocked: string[] = [];
  page.on("console", (m) => m.text().includes("Content Security Policy") && blocked.push(m.text()));
  const asked: string[] = [];
  await page.route("https://raw.githubusercontent.com/**", (route) => {
    asked.push(route.request().url());
    return route.fulfill({ status: 200, contentType: "image/png", body: COVER });
  });
  await page.goto(app.address("/"));
  const covers = page.getByTestId("template-grid").locator("img");
  await expect(covers).toHaveCount(6);
  await expect.poll(() => covers.evaluateAll((imgs) => imgs.filter((i) => (i as HTMLImageElement).naturalWidth > 0).length)).toBe(6);
  expect(asked).toContain("https://raw.githubusercontent.com/zintrover/framework/main/templates/1-hello-world/cover.png");
  expect(blocked).toEqual([]);
});

for (const theme of ["light", "dark"] as const) {
  for (const language of ["en", "fr", "de"] as const) {
    test(`editor actions in ${theme}, ${language}`, async ({ bench, context }) => {
      await context.route("https://raw.githubusercontent.com/**", (route) => route.fulfill({ status: 200, contentType: "image/png", body: COVER }));
      const { page } = bench;
      await studioIn(context, page, theme, language);
      const suffix = `${theme}-${language}`;

      // The new-measurement row from the folded section's +.
      await page.getByRole("button", { name: configureButton(language, "Phase C"), exact: true }).click();
      await page.getByTestId("measurement-add-action").click();
      await shoot(page, `actions-measurement-new-row-${suffix}`);
      await page.getByTestId("measurement-new-name").fill("Supply Voltage");
      await page.keyboard.press("Enter");
      // Every placeholder of a measurement, an axis, an aggregation and a validator.
      await page.getByTestId("measurement-0").locator("button").first().click();
      await page.getByTestId("measurement-0-name").fill("");
      await page.getByTestId("measurement-0-add-validator").click();
      await page.getByTestId("measurement-0-add-aggregation").click();
      await page.getByTestId("measurement-0-add-axis").click();
      await page.getByTestId("measurement-0-unit").scrollIntoViewIfNeeded();
      await shoot(page, `actions-measurement-placeholders-${suffix}`);
      await page.getByTestId("measurement-0-y-0-legend").scrollIntoViewIfNeeded();
      await shoot(page, `actions-measurement-axis-placeholders-${suffix}`);
      await closeSheet(page);

      // The open row in edit mode with its measurement table, and an empty one.
      for (const [key, name] of [["c", "measurements"], ["a", "no-measurements"]]) {
        const row = page.locator(`[data-testid="phase-row"][data-phase-key="${key}"]`);
        await row.getByTestId("phase-chevron").click();
        await row.evaluate((el) => el.scrollIntoView({ block: "start" }));
        await shoot(page, `actions-row-${name}-${suffix}`);
      }

      // The home page's covers.
      await page.goto(app.address("/"));
      await page.getByTestId("template-grid").scrollIntoViewIfNeeded();
      await expect.poll(() => page.getByTestId("template-grid").locator("img").evaluateAll((imgs) => imgs.filter((i) => (i as HTMLImageElement).naturalWidth > 0).length)).toBe(6);
      await shoot(page, `actions-home-covers-${suffix}`);
      // The language is kept by the back end for the tests that follow.
      await chooseLanguage(page, "en");
    });
  }
}
