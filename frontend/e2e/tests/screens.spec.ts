// Screenshots of the frame in light and dark, in each language, with the
// account menu open (kept under e2e/.artifacts/screens).

import { fileURLToPath } from "node:url";
import { test, expect, useFreshApp, closedPortUrl } from "../support/fixtures";
import { openTestBuild } from "../support/testPage";
import { ACCOUNT, WINDOW_SETTINGS } from "../support/frameNames";

useFreshApp();

const OUT = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));
const HEADINGS = { en: "ZintRover Studio", fr: "ZintRover Studio", de: "ZintRover Studio" };
const TAGLINES = {
  en: "Build, run and review hardware test procedures",
  fr: "Créez, exécutez et analysez vos procédures de test matériel",
  de: "Hardware-Testprozeduren erstellen, ausführen und auswerten",
};

for (const theme of ["light", "dark"] as const) {
  for (const language of ["en", "fr", "de"] as const) {
    test(`frame in ${theme}, ${language}`, async ({ zr, context }) => {
      zr.deployment = { defaultDashboardUrl: zr.app.origin };
      // The store plug-in reads a file once: a fresh start reads this one.
      zr.app.writeSettings(JSON.stringify({ i18n: language }));
      await zr.app.restart();
      await context.addInitScript((t) => localStorage.setItem("theme", t), theme);
      const page = await zr.open();
      await expect(page.getByRole("heading", { name: HEADINGS[language] })).toBeVisible();
      await expect(page.getByText(TAGLINES[language])).toBeVisible();
      await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
      await page.getByRole("button", { name: ACCOUNT[language] }).click();
      await expect(page.getByRole("menuitemradio", { name: "Deutsch" })).toBeVisible();
      await page.screenshot({ path: `${OUT}frame-${theme}-${language}.png` });
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: WINDOW_SETTINGS[language] }).click();
      await page.screenshot({ path: `${OUT}window-menu-${theme}-${language}.png` });
    });
  }
}

test("offline banner and error toast, in French", async ({ zr }) => {
  zr.deployment = { defaultDashboardUrl: await closedPortUrl() };
  zr.app.writeSettings(JSON.stringify({ i18n: "fr" }));
  await zr.app.restart();
  const page = await openTestBuild(zr);
  await expect(page.getByRole("alert")).toBeVisible();
  await page.evaluate(() => window.__zrErrorToast("Échec de l'enregistrement des réglages", { description: "x".repeat(140) }));
  await expect(page.getByRole("button", { name: "Copier" })).toBeVisible();
  await expect(page.locator("[data-sonner-toast]")).toHaveAttribute("data-mounted", "true");
  await page.waitForTimeout(600); // the toast's entry animation
  await page.screenshot({ path: `${OUT}offline-toast-fr.png` });
});
