// Screenshots of the editor sheets in light and dark, in each language,
// against the application (kept under e2e/.artifacts/screens).

import { closeSheet, expect, section, test, useBridgeApp } from "../support/sheetBench";
import { configureButton } from "../support/frameNames";
import { shoot, studioIn } from "../support/screens";

useBridgeApp();

for (const theme of ["light", "dark"] as const) {
  for (const language of ["en", "fr", "de"] as const) {
    test(`editor sheets in ${theme}, ${language}`, async ({ bench, context }) => {
      const { page } = bench;
      await studioIn(context, page, theme, language);
      const suffix = `${theme}-${language}`;

      await page.getByTestId("procedure-configure").click();
      await section(page, (await page.getByRole("dialog").locator("section").nth(1).locator("[role=button] span.font-medium").textContent())!);
      await shoot(page, `sheet-procedure-${suffix}`);
      await closeSheet(page);

      await page.getByTestId("execution-configure").click();
      await shoot(page, `sheet-execution-${suffix}`);
      await closeSheet(page);

      await page.getByTestId("unit-row-edit").click();
      await page.getByRole("dialog").locator("section > [role=button]").first().click();
      await shoot(page, `sheet-unit-${suffix}`);
      await closeSheet(page);

      await page.getByRole("button", { name: configureButton(language, "Phase B"), exact: true }).click();
      const sections = page.getByRole("dialog").locator("section > [role=button]");
      await sections.nth(1).click();
      await sections.nth(2).click();
      await shoot(page, `sheet-phase-${suffix}`);
      await sections.nth(3).click();
      const toggle = page.locator('[data-testid^="component-toggle-"]').first();
      await toggle.click();
      await toggle.scrollIntoViewIfNeeded();
      await shoot(page, `sheet-phase-operator-ui-${suffix}`);
      await sections.nth(4).click();
      await page.getByTestId("measurement-add-action").click();
      await page.getByTestId("measurement-new-name").fill("Supply Voltage");
      await page.getByTestId("measurement-new-add").click();
      await page.getByTestId("measurement-0").locator("button").first().click();
      await page.getByTestId("measurement-0-add-validator").click();
      await page.getByTestId("measurement-0-validator-0-expected").fill("True");
      await page.getByTestId("measurement-0-add-axis").click();
      await page.getByTestId("measurement-0-validator-0-expected").scrollIntoViewIfNeeded();
      await shoot(page, `sheet-phase-measurements-${suffix}`);
      await page.getByTestId("component-add-action").click();
      await shoot(page, `sheet-add-component-${suffix}`);
      await page.keyboard.press("Escape");
      await closeSheet(page);

      await page.getByRole("button", { name: configureButton(language, "Supply"), exact: true }).click();
      await shoot(page, `sheet-plug-${suffix}`);
      await closeSheet(page);
    });
  }
}
