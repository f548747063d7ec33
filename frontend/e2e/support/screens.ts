// The screenshot tests' helpers: the language chosen in the account menu,
// a shot into e2e/.artifacts/screens once a sheet has slid in, and one view
// shot in each language and theme.

import { mkdirSync } from "node:fs";
import { expect, type BrowserContext, type Page } from "@playwright/test";
import { fileURLToPath } from "node:url";
import { ACCOUNT, ACCOUNT_BUTTON, type Language } from "./frameNames";

export const SCREENS_DIR = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));
const LANGUAGE_ITEMS: Record<Language, string> = { en: "English", fr: "Français", de: "Deutsch" };

export async function chooseLanguage(page: Page, language: Language) {
  await page.getByRole("button", { name: ACCOUNT_BUTTON }).click();
  await page.getByRole("menuitemradio", { name: LANGUAGE_ITEMS[language] }).click();
  await page.keyboard.press("Escape");
  // The language is stored and its catalog loaded before the page changes:
  // what a test reads off the page must wait for that.
  await expect(page.getByRole("button", { name: ACCOUNT[language], exact: true })).toBeVisible();
}

export async function shoot(page: Page, name: string) {
  await page.waitForTimeout(400); // a sheet's entry animation
  await page.screenshot({ path: `${SCREENS_DIR}${name}.png` });
}

// The studio page again in a theme (kept in the page's storage) and a
// language.
export async function studioIn(context: BrowserContext, page: Page, theme: "light" | "dark", language: Language) {
  await context.addInitScript((t) => {
    // about:blank, where the bench fixture sends the page at the end, has no storage.
    if (location.protocol === "http:") localStorage.setItem("theme", t);
  }, theme);
  await page.reload();
  await expect(page.getByTestId("studio-page")).toBeVisible();
  await chooseLanguage(page, language);
  await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
}

// One view in French, German, then English (the application keeps the
// language for the file's later tests), each dark then light. `show` brings
// the view up (and waits for it); `hide` puts it away again so that the
// header can be reached.
export async function shootEachLanguageAndTheme(page: Page, name: string, show: () => Promise<void>, hide?: () => Promise<void>): Promise<void> {
  mkdirSync(SCREENS_DIR, { recursive: true });
  for (const language of ["fr", "de", "en"] as const) {
    await chooseLanguage(page, language);
    // The theme starts as the system's; the first toggle makes it dark.
    for (const theme of ["dark", "light"] as const) {
      await page.keyboard.press("Control+J");
      await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
      await show();
      await page.screenshot({ path: `${SCREENS_DIR}${name}-${language}-${theme}.png` });
      await hide?.();
    }
  }
}
