// Theme, language and zoom: the frame's choices and where they are kept.

import { test, expect, useFreshApp } from "../support/fixtures";

useFreshApp();

test.beforeEach(({ app }) => {
  app.server.deployment = { defaultDashboardUrl: app.server.url };
});

test("the theme item switches system to dark, dark to light, and the choice survives a reload", async ({ app }) => {
  const page = await app.start();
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

test("choosing Deutsch writes the file and a restart starts in German", async ({ app }) => {
  const page = await app.start();
  await expect(page.getByRole("heading", { name: "ZintRover Studio" })).toBeVisible();
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitemradio", { name: "Deutsch" }).click();
  await expect(page.getByText("Hardware-Testprozeduren erstellen, ausführen und auswerten")).toBeVisible();
  expect(app.shell.readStore("studio-settings.json")).toMatchObject({ i18n: "de" });
  await expect(page.locator("html")).toHaveAttribute("lang", "en");
  await page.close();

  const restarted = await app.start();
  await expect(restarted.getByText("Hardware-Testprozeduren erstellen, ausführen und auswerten")).toBeVisible();
  // Toasts raised by stores follow the language too.
  await restarted.getByRole("button", { name: "Window Settings" }).click();
  await restarted.getByRole("menuitem", { name: "Reset Zoom" }).click();
  await expect(restarted.getByText("Zoom: 100 % (zurückgesetzt)")).toBeVisible();
});

test("a stored language the front end lacks starts in English and stays in the file", async ({ app }) => {
  app.shell.writeStore("studio-settings.json", JSON.stringify({ i18n: "es", "recent-procedures": ["/p/a.yaml"] }));
  const page = await app.start();
  await expect(page.getByText("Build, run and review hardware test procedures")).toBeVisible();
  expect(app.shell.readStore("studio-settings.json")).toEqual({ i18n: "es", "recent-procedures": ["/p/a.yaml"] });
});

test("a settings file that is not JSON starts in English and is left as it is", async ({ app }) => {
  app.shell.writeStore("studio-settings.json", "{ not json");
  const page = await app.start();
  await expect(page.getByText("Build, run and review hardware test procedures")).toBeVisible();
  const { readFileSync } = await import("node:fs");
  expect(readFileSync(app.shell.storeFile("studio-settings.json"), "utf8")).toBe("{ not json");
});

test("Zoom In shows 110% first and stops at 300%, Zoom Out stops at 50%", async ({ app }) => {
  const page = await app.start();
  const step = async (label: string) => {
    await page.getByRole("button", { name: "Window Settings" }).click();
    await page.getByRole("menuitem", { name: label }).click();
  };
  await step("Zoom In");
  await expect(page.getByText("Zoom: 110%", { exact: true })).toBeVisible();
  expect(app.shell.webviewZoom).toBeCloseTo(1.1);
  for (let i = 0; i < 22; i++) await step("Zoom In");
  await expect(page.getByText("Zoom: 300%", { exact: true }).first()).toBeVisible();
  expect(app.shell.webviewZoom).toBe(3);
  for (let i = 0; i < 27; i++) await step("Zoom Out");
  await expect(page.getByText("Zoom: 50%", { exact: true }).first()).toBeVisible();
  expect(app.shell.webviewZoom).toBe(0.5);
});
