// Procedures from the home page to the studio, on real files in a temporary
// folder, with scripted dialog answers and a fake code host.

import { mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parse } from "yaml";
import { test, expect, useProcedureApp } from "../support/procedureFixtures";

useProcedureApp();

const OUT = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));

const PROCEDURE = `name: Board Bring-up
version: 1.0.0
description: Power, flash and check a fresh board
plugs:
  - key: psu
    name: Bench Supply
    scope: all
    python: plugs.psu:Supply
  - key: dmm
    name: Multimeter
    scope: each
    python: plugs.dmm:Meter
setup:
  - key: power_on
    name: Power on
    scope: all
    python: phases.power:on
main:
  - key: flash
    name: Flash firmware
    python: phases.flash:run
    measurements:
      - { key: crc, name: crc }
  - key: measure
    name: Measure rails
    depends_on: [flash]
    python: phases.rails:check
    measurements:
      - { key: v33, name: v33 }
      - { key: v5, name: v5 }
  - key: report
    name: Report
    enabled: false
teardown:
  - key: power_off
    name: Power off
    python: phases.power:off
`;

function fixture(app: { shell: { home: string } }, name: string, text = PROCEDURE): string {
  const dir = join(app.shell.home, "procedures", name);
  mkdirSync(dir, { recursive: true });
  const file = join(dir, "procedure.yaml");
  writeFileSync(file, text);
  return file;
}
const studio = (file: string) => `/studio?procedure=${encodeURIComponent(file)}`;

test("Create writes the three lines and opens the studio", async ({ app }) => {
  const file = join(app.shell.home, "created.yaml");
  app.shell.dialogAnswers.push(file);
  const page = await app.start();
  await page.getByRole("button", { name: "Create Procedure" }).click();
  await expect(page.getByTestId("procedure-name")).toHaveText("New Procedure");
  expect(readFileSync(file, "utf8")).toBe("name: New Procedure\ndescription: A new test procedure\nversion: 1.0.0\n");
  await expect(page.getByTestId("phases-empty")).toBeVisible();
});

test("a toggle is in the file about a second later; the switcher names the procedure", async ({ app }) => {
  const file = fixture(app, "toggle");
  const page = await app.start(studio(file));
  await expect(page.getByTestId("procedure-switcher")).toHaveText("Board Bring-up");
  await page.locator('[data-phase-key="flash"]').getByTestId("phase-enabled").click();
  await expect.poll(() => parse(readFileSync(file, "utf8")).main[0].enabled, { timeout: 5000 }).toBe(false);
});

test("Add Phase after phase_1 and phase_3 gives phase_2", async ({ app }) => {
  const file = fixture(app, "add", "name: Gaps\nversion: '1'\nmain:\n  - { key: phase_1, name: One }\n  - { key: phase_3, name: Three }\n");
  const page = await app.start(studio(file));
  await page.getByTestId("add-phase-main").click();
  await expect(page.locator('[data-phase-key="phase_2"]')).toContainText("New Phase 2");
  await expect.poll(() => parse(readFileSync(file, "utf8")).main.map((p: any) => p.key), { timeout: 5000 }).toEqual(["phase_1", "phase_3", "phase_2"]);
});

test("a refused save shows the toast and the mark and is tried again at the next edit", async ({ app }) => {
  const file = fixture(app, "refused");
  app.shell.saveRefusals.add(file);
  const page = await app.start(studio(file));
  await page.locator('[data-phase-key="flash"]').getByTestId("phase-enabled").click();
  await expect(page.getByText("Failed to save procedure").first()).toBeVisible({ timeout: 5000 });
  await expect(page.getByTestId("unsaved-mark")).toBeVisible();
  app.shell.saveRefusals.delete(file);
  await page.locator('[data-phase-key="measure"]').getByTestId("phase-enabled").click();
  await expect(page.getByTestId("unsaved-mark")).toBeHidden({ timeout: 5000 });
  const main = parse(readFileSync(file, "utf8")).main;
  expect([main[0].enabled, main[1].enabled]).toEqual([false, false]);
});

test("an outside edit reloads a clean page; deleting the file goes home", async ({ app }) => {
  const file = fixture(app, "outside");
  const page = await app.start(studio(file));
  await expect(page.getByTestId("procedure-name")).toHaveText("Board Bring-up");
  writeFileSync(file, PROCEDURE.replace("name: Board Bring-up", "name: Edited Outside"));
  await expect(page.getByTestId("procedure-name")).toHaveText("Edited Outside");
  rmSync(file);
  await expect(page.getByText("Procedure file no longer accessible")).toBeVisible();
  await expect(page.getByTestId("home-page")).toBeVisible();
});

test("three findings show the count", async ({ app }) => {
  const file = fixture(app, "findings", "name: Broken\nversion: '1'\nfindings: [a, b, c]\n");
  const page = await app.start(studio(file));
  await expect(page.getByTestId("yaml-error-description")).toHaveText("Found 3 validation errors in your procedure file.");
});

test("recent: a 31-character path is cut, a missing file offers its removal", async ({ app }) => {
  const short = "/tmp/abcdefghijklmnopqrstu.yaml"; // 31 characters
  expect(short).toHaveLength(31);
  app.shell.writeStore("studio-settings.json", JSON.stringify({ "recent-procedures": [short] }));
  const page = await app.start();
  await expect(page.getByTestId("recent-path")).toHaveText(`…${short.slice(2)}`);
  await page.getByTestId("recent-row").click();
  await expect(page.getByText("Procedure file not found")).toBeVisible();
  await page.getByRole("button", { name: "Remove from recents" }).click();
  await expect(page.getByTestId("recent-section")).toBeHidden();
});

test("a template from the fake code host: nested folders, hidden paths skipped, consent before opening", async ({ app }) => {
  app.codeHost.mode = "ok";
  app.codeHost.requests.length = 0;
  app.codeHost.files.clear();
  app.codeHost.files.set("templates/1-hello-world/procedure.yaml", "name: Hello World\nversion: 1.0.0\nmain:\n  - { key: hello, name: Hello }\n");
  app.codeHost.files.set("templates/1-hello-world/phases/deep/hello.py", "def run(): pass\n");
  app.codeHost.files.set("templates/1-hello-world/.github/ci.yml", "x");
  app.codeHost.files.set("templates/2-measurements-basic/procedure.yaml", "x");
  const folder = join(app.shell.home, "Documents", "hello");
  app.shell.dialogAnswers.push(folder);
  const page = await app.start();
  await page.getByTestId("template-helloWorld").click();
  await page.getByTestId("template-measurements").click(); // ignored while the first runs
  await expect(page.getByTestId("runs-code-dialog")).toBeVisible();
  expect(existsSync(join(folder, "phases/deep/hello.py"))).toBe(true);
  expect(existsSync(join(folder, ".github"))).toBe(false);
  expect(app.codeHost.requests.some((r) => "authorization" in r.headers)).toBe(false);
  expect(app.shell.dialogAnswers).toHaveLength(0);
  await page.getByRole("button", { name: "Open" }).click();
  await expect(page.getByTestId("procedure-name")).toHaveText("Hello World");
});

test("template failures: a parent step and a 403 are shown and nothing is written", async ({ app }) => {
  app.codeHost.files.clear();
  app.codeHost.files.set("templates/1-hello-world/procedure.yaml", "name: x\n");
  app.codeHost.files.set("templates/1-hello-world/../../escape.txt", "x");
  const folder = join(app.shell.home, "Documents", "refused");
  app.shell.dialogAnswers.push(folder, folder);
  const page = await app.start();
  await page.getByTestId("template-helloWorld").click();
  await expect(page.getByText(/Failed to create project: .*not a plain relative path/)).toBeVisible();
  expect(existsSync(folder)).toBe(false);
  expect(existsSync(join(app.shell.home, "escape.txt"))).toBe(false);
  app.codeHost.mode = "forbidden";
  await page.getByTestId("template-helloWorld").click();
  await expect(
    page.getByText("Failed to create project: GitHub API error: 403 Forbidden - API rate limit exceeded (see: https://docs.example/rate-limits)"),
  ).toBeVisible();
  app.codeHost.mode = "ok";
});

for (const language of ["en", "fr", "de"] as const) {
  test(`screens of home and studio, ${language}`, async ({ app }) => {
    const file = fixture(app, `screens-${language}`);
    app.shell.writeStore("studio-settings.json", JSON.stringify({ i18n: language, "recent-procedures": [file, "/home/user/Documents/helloworld/procedure.yaml"] }));
    const page = await app.start();
    await expect(page.getByTestId("recent-row").first()).toContainText("Board Bring-up");
    await page.screenshot({ path: `${OUT}home-${language}.png`, fullPage: true });
    await page.getByTestId("recent-row").first().click();
    await expect(page.getByTestId("phases-section")).toBeVisible();
    await page.screenshot({ path: `${OUT}studio-${language}.png`, fullPage: true });
  });
}
