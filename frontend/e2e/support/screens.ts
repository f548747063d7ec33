// Screenshots of one view in each language and theme, under
// e2e/.artifacts/screens: French, German, then English (the application
// keeps the language for the file's later tests), each dark then light.

import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { expect, type Page } from "@playwright/test";
import { ACCOUNT_BUTTON } from "./frameNames";

const OUT = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));

// `show` brings the view up (and waits for it); `hide` puts it away again
// so that the header can be reached.
export async function shootEachLanguageAndTheme(page: Page, name: string, show: () => Promise<void>, hide?: () => Promise<void>): Promise<void> {
  mkdirSync(OUT, { recursive: true });
  for (const [language, item] of [["fr", "Français"], ["de", "Deutsch"], ["en", "English"]] as const) {
    await page.getByRole("button", { name: ACCOUNT_BUTTON }).click();
    await page.getByRole("menuitemradio", { name: item }).click();
    await page.keyboard.press("Escape");
    // The theme starts as the system's; the first toggle makes it dark.
    for (const theme of ["dark", "light"] as const) {
      await page.keyboard.press("Control+J");
      await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
      await show();
      await page.screenshot({ path: `${OUT}${name}-${language}-${theme}.png` });
      await hide?.();
    }
  }
}
