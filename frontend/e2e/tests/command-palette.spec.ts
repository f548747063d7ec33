// The command palette and the shortcut chords on the real application.

import { statSync } from "node:fs";
import type { Page } from "@playwright/test";
import { test, expect, useBridgeApp, SCREENS } from "../support/bridgeStudio";
import { chooseLanguage } from "../support/screens";

useBridgeApp();

const SUPPLY = "class Supply:\n    def __init__(self):\n        pass\n";
const POWER = "def measure():\n    return 1\n";
// Written by hand: a save from the application keeps this layout, so a save
// shows as a new file (the write replaces it) holding the same text.
const HAND_WRITTEN = "name:    Palette Bench\nversion: 1.0.0\n\n\nplugs:\n  - name: Supply\n    key: supply\n    python: plugs.supply:Supply\nmain:\n  - name: Measure\n    key: measure\n    python: phases.power:measure\n";
const FILES = { "procedure.yaml": HAND_WRITTEN, "phases/power.py": POWER, "plugs/supply.py": SUPPLY };

const palette = (page: Page) => page.getByTestId("command-palette");
const search = (page: Page) => page.getByPlaceholder("Type a command or search...");

// Nothing changes in the file for a while (a negative check has to wait).
async function unchangedFor(read: () => string, before: string, page: Page) {
  await page.waitForTimeout(1500);
  expect(read()).toBe(before);
}

test("Control+S saves; Meta+S and Control+S in a text field do not", async ({ studio }) => {
  const { page } = studio;
  await studio.open(FILES);
  const inode = () => statSync(studio.file).ino;
  const opened = inode();
  await page.keyboard.press("Meta+S");
  await unchangedFor(studio.read, HAND_WRITTEN, page);

  await page.getByTestId("procedure-header").getByRole("button").first().click();
  const field = page.getByRole("dialog").locator("input").first();
  await field.focus();
  await page.keyboard.press("Control+S");
  await unchangedFor(studio.read, HAND_WRITTEN, page);
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);

  expect(inode()).toBe(opened);

  await page.keyboard.press("Control+S");
  await expect.poll(inode).not.toBe(opened);
  expect(studio.read()).toBe(HAND_WRITTEN);
});

test("Control+I opens the sheet of the selected phase, then of the selected plug", async ({ studio }) => {
  const { page } = studio;
  await studio.open(FILES);
  await page.getByRole("button", { name: "Configure Measure" }).click();
  await expect(page.getByRole("dialog", { name: "Configure Phase" })).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await page.keyboard.press("Control+I");
  await expect(page.getByRole("dialog", { name: "Configure Phase" })).toBeVisible();
  await page.keyboard.press("Escape");

  // A click on the plug's row selects it.
  await page.getByTestId("plug-row").getByRole("button", { name: /Supply/ }).first().click();
  await page.keyboard.press("Control+I");
  const sheet = page.getByRole("dialog", { name: "Configure Plug" });
  await expect(sheet).toBeVisible();
  await expect(sheet.locator("input").first()).toHaveValue("Supply");
});

test("the palette: Control+K from its field keeps it open, no match, a very long query, selecting runs", async ({ studio }) => {
  const { page } = studio;
  await studio.open(FILES);
  await page.getByRole("button", { name: /Search/ }).click();
  await expect(palette(page)).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(palette(page)).toHaveCount(0);

  await page.keyboard.press("Control+K");
  await expect(search(page)).toBeFocused();
  await page.keyboard.press("Control+K");
  await expect(palette(page)).toBeVisible();
  await expect(page.locator("[cmdk-group-heading]")).toHaveText(["Current Procedure", "Execution", "Reports", "Navigation", "Updates", "Procedures", "Window"]);
  await page.screenshot({ path: `${SCREENS}palette-studio-en.png` });

  await search(page).fill("qqqqzzzz");
  await expect(page.getByText("No results found.")).toBeVisible();
  await search(page).fill("x".repeat(10_000));
  await expect(page.getByText("No results found.")).toBeVisible();

  await search(page).fill("Configure Execution");
  await page.keyboard.press("Enter");
  await expect(palette(page)).toHaveCount(0);
  await expect(page.getByRole("dialog", { name: "Configure Execution" })).toBeVisible();
});

// A modal dialog's scroll lock sets a variable on the body while the dialog
// is open; inherited, it would restyle every element of the page behind the
// palette, thousands of them during a long run.
test("opening the palette changes no style the page behind it inherits", async ({ studio }) => {
  const { page } = studio;
  await studio.open(FILES);
  const variables = () =>
    page.getByTestId("content").evaluate((main) => {
      const style = getComputedStyle(main);
      return [...style].filter((name) => name.startsWith("--")).map((name) => `${name}: ${style.getPropertyValue(name)}`);
    });
  const closed = await variables();
  await page.keyboard.press("Control+K");
  await expect(palette(page)).toBeVisible();
  expect(await page.evaluate(() => document.body.hasAttribute("data-scroll-locked")), "the lock is on").toBe(true);
  expect(await variables()).toEqual(closed);
});

test("without a procedure the groups are Navigation, Updates, Procedures and Window, headed in each language", async ({ studio }) => {
  const { page } = studio;
  await studio.open(FILES);
  await page.getByRole("link", { name: "ZintRover Home" }).click();
  await expect(page.getByTestId("studio-page")).toHaveCount(0);
  // The home page leaves no procedure current.
  for (const [language, placeholder, groups] of [
    ["en", "Type a command or search...", ["Navigation", "Updates", "Procedures", "Window"]],
    ["fr", null, ["Navigation", "Mises à jour", "Procédures", "Fenêtre"]],
    ["de", null, ["Navigation", "Aktualisierungen", "Prozeduren", "Fenster"]],
  ] as const) {
    await chooseLanguage(page, language);
    await page.keyboard.press("Control+K");
    await expect(palette(page)).toBeVisible();
    if (placeholder) await expect(search(page)).toBeVisible();
    await expect(page.locator("[cmdk-group-heading]")).toHaveText([...groups]);
    await page.screenshot({ path: `${SCREENS}palette-home-${language}.png` });
    await page.keyboard.press("Escape");
  }
  await chooseLanguage(page, "en");
});
