// The front end's shell plug-in calls against the real plug-ins.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test, expect, useFreshApp } from "../support/fixtures";
import { openTestBuild, scriptDialogAnswers } from "../support/testPage";

useFreshApp();

test.beforeEach(({ zr }) => {
  zr.deployment = { defaultDashboardUrl: zr.app.origin };
});

test("path, file write, dialogs, opener and version reach their plug-ins", async ({ zr }) => {
  const page = await openTestBuild(zr);
  const home = await page.evaluate(() => window.__zrShellPlugins.path.homeDir());
  expect(home).toBe(zr.app.home);
  const file = await page.evaluate((h) => window.__zrShellPlugins.path.join(h, "Documents", "note.txt"), home);
  expect(file).toBe(join(zr.app.home, "Documents", "note.txt"));
  expect(await page.evaluate((f) => window.__zrShellPlugins.path.basename(f), file)).toBe("note.txt");

  const { mkdirSync } = await import("node:fs");
  mkdirSync(join(zr.app.home, "Documents"), { recursive: true });
  await page.evaluate((f) => window.__zrShellPlugins.fs.writeTextFile(f, "Grüße\n"), file);
  expect(readFileSync(file, "utf8")).toBe("Grüße\n");

  await scriptDialogAnswers(page, ["/tmp/picked.yaml", null]);
  expect(await page.evaluate(() => window.__zrShellPlugins.dialog.open({ title: "Open", filters: [{ name: "YAML", extensions: ["yaml"] }] }))).toBe("/tmp/picked.yaml");
  expect(await page.evaluate(() => window.__zrShellPlugins.dialog.save({ title: "Save" }))).toBeNull();

  await page.evaluate(() => window.__zrShellPlugins.opener.openUrl("https://example.test/a?b=c"));
  expect(zr.app.opened()).toContain("https://example.test/a?b=c");

  expect(await page.evaluate(() => window.__zrShellPlugins.app.version())).toMatch(/^\d+\.\d+\.\d+$/);
});

test("a plug-in's refusal reaches the caller as its own text", async ({ zr }) => {
  const page = await openTestBuild(zr);
  const error = await page.evaluate(() => window.__zrShellPlugins.store.load("../escape.json").then(() => null, (e: unknown) => e));
  expect(error).toBe("store name must be a plain file name: ../escape.json");
});
