// Theme, language and zoom against the real back end: the frame's choices
// and where they are kept.

import { readFileSync } from "node:fs";
import { test, expect, useFreshApp } from "../support/fixtures";
import { WINDOW_SETTINGS } from "../support/frameNames";
import { scaled } from "../support/timeScale";

useFreshApp();

const TAGLINE_EN = "Build, run and review hardware test procedures";
const TAGLINE_DE = "Hardware-Testprozeduren erstellen, ausführen und auswerten";

test.beforeEach(({ zr }) => {
  zr.deployment = { defaultDashboardUrl: zr.app.origin };
});

test("the theme item switches system to dark, dark to light, and the choice survives a reload", async ({ zr }) => {
  const page = await zr.open();
  const html = page.locator("html");
  const toggle = async (label: string) => {
    await page.getByRole("button", { name: "Window Settings" }).click();
    await page.getByRole("menuitem", { name: label }).click();
  };
  await toggle("Dark Mode");
  await expect(html).toHaveClass(/\bdark\b/);
  expect(await page.evaluate(() => localStorage.getItem("theme"))).toBe("dark");
  await page.reload();
  await expect(html).toHaveClass(/\bdark\b/);
  await toggle("Light Mode");
  await expect(html).toHaveClass(/\blight\b/);
  await page.reload();
  await expect(html).toHaveClass(/\blight\b/);
});

test("a stored language the front end lacks starts in English and stays in the file", async ({ zr }) => {
  zr.app.writeSettings(JSON.stringify({ i18n: "es", "recent-procedures": ["/p/a.yaml"] }));
  await zr.app.restart();
  const page = await zr.open();
  await expect(page.getByText(TAGLINE_EN)).toBeVisible();
  expect(zr.app.readSettings()).toEqual({ i18n: "es", "recent-procedures": ["/p/a.yaml"] });
});

test("a settings file that is not JSON starts in English and is left as it is", async ({ zr }) => {
  zr.app.writeSettings("{ not json");
  await zr.app.restart();
  const page = await zr.open();
  await expect(page.getByText(TAGLINE_EN)).toBeVisible();
  expect(readFileSync(zr.app.settingsFile(), "utf8")).toBe("{ not json");
});

test("choosing Deutsch writes the file and a restarted executable starts in German", async ({ zr }) => {
  zr.app.writeSettings("{}");
  await zr.app.restart();
  const page = await zr.open();
  await expect(page.getByText(TAGLINE_EN)).toBeVisible();
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitemradio", { name: "Deutsch" }).click();
  await expect(page.getByText(TAGLINE_DE)).toBeVisible();
  expect(zr.app.readSettings()).toEqual({ i18n: "de" });
  await expect(page.locator("html")).toHaveAttribute("lang", "en");
  await page.close();

  await zr.app.restart();
  const restarted = await zr.open();
  await expect(restarted.getByText(TAGLINE_DE)).toBeVisible();
  // Toasts raised by stores follow the language too.
  await restarted.getByRole("button", { name: WINDOW_SETTINGS.de }).click();
  await restarted.getByRole("menuitem", { name: "Zoom zurücksetzen" }).click();
  await expect(restarted.getByText("Zoom: 100 % (zurückgesetzt)")).toBeVisible();
});

test("Zoom In shows 110% first and stops at 300%, Zoom Out stops at 50%", async ({ zr }) => {
  // Fifty menu choices: slow on a loaded machine.
  test.setTimeout(scaled(300_000));
  // An earlier test of this file leaves the language German.
  zr.app.writeSettings("{}");
  await zr.app.restart();
  const page = await zr.open();
  // At 300% the menu reaches past the window: open it from the keyboard and
  // choose by the item's own click.
  const step = async (label: string) => {
    await page.getByRole("button", { name: "Window Settings" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("menuitem", { name: label }).dispatchEvent("click");
    await expect(page.getByRole("menu")).toHaveCount(0);
  };
  // The window grants no web-view zoom command: the page's CSS zoom serves,
  // and the toast says so.
  const toast = (percent: number) => page.getByText(new RegExp(`^Zoom: ${percent}%( \\(CSS fallback\\))?$`));
  const cssZoom = () => page.evaluate(() => Number(getComputedStyle(document.documentElement).zoom));
  await step("Zoom In");
  await expect(toast(110)).toBeVisible();
  expect(await cssZoom()).toBeCloseTo(1.1);
  for (let i = 0; i < 22; i++) await step("Zoom In");
  await expect(toast(300).first()).toBeVisible();
  await expect(toast(310)).toHaveCount(0);
  expect(await cssZoom()).toBeCloseTo(3);
  for (let i = 0; i < 27; i++) await step("Zoom Out");
  await expect(toast(50).first()).toBeVisible();
  await expect(toast(40)).toHaveCount(0);
  expect(await cssZoom()).toBeCloseTo(0.5);
});

test("the About links open in the system browser", async ({ zr }) => {
  zr.deployment = { defaultDashboardUrl: zr.app.origin, helpLinks: { docs: "https://docs.example.test/start" } };
  const page = await zr.open();
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Docs" }).click();
  await expect.poll(() => zr.app.opened()).toContain("https://docs.example.test/start");
});
