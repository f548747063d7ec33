// The screenshot tests' helpers: the language chosen in the account menu,
// and a shot into e2e/.artifacts/screens once a sheet has slid in.

import { expect, type BrowserContext, type Page } from "@playwright/test";
import { fileURLToPath } from "node:url";
import { ACCOUNT_BUTTON, type Language } from "./frameNames";

export const SCREENS_DIR = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));
const LANGUAGE_ITEMS: Record<Language, string> = { en: "English", fr: "Français", de: "Deutsch" };

export async function chooseLanguage(page: Page, language: Language) {
  await page.getByRole("button", { name: ACCOUNT_BUTTON }).click();
  await page.getByRole("menuitemradio", { name: LANGUAGE_ITEMS[language] }).click();
  await page.keyboard.press("Escape");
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
