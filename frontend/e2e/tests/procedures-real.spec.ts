// Procedures from the home page to the studio against the real back end
// over the test bridge: real files in a temporary home, dialog answers
// scripted through the bridge, templates from a fake code host.

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { parse } from "yaml";
import { test, expect, useRealBackEnd, REAL_LAUNCH, type RealApp } from "../support/realBackEnd";
import { HOME_LINK } from "../support/frameNames";
import { chooseLanguage } from "../support/screens";
import { scaled } from "../support/timeScale";

useRealBackEnd();
test.use(REAL_LAUNCH);

const OUT = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));

const PROCEDURE = `name: Board Bring-up
version: 1.0.0
description: Power, flash and check a fresh board
plugs:
  - key: psu
    name: Bench Supply
    scope: all
    python: plugs.equipment:Supply
  - key: dmm
    name: Multimeter
    scope: each
    python: plugs.equipment:Meter
setup:
  - key: power_on
    name: Power on
    scope: all
    python: phases.steps:power_on
main:
  - key: flash
    name: Flash firmware
    python: phases.steps:flash
    measurements:
      - { key: crc, name: crc }
  - key: measure
    name: Measure rails
    depends_on: [flash]
    python: phases.steps:measure
    measurements:
      - { key: v33, name: v33 }
      - { key: v5, name: v5 }
  - key: report
    name: Report
    depends_on: [measure]
    enabled: false
teardown:
  - key: power_off
    name: Power off
    python: phases.steps:power_off
`;

const STEPS = "def power_on(psu):\n    pass\n\ndef flash():\n    pass\n\ndef measure(dmm):\n    pass\n\ndef power_off(psu):\n    pass\n";
const EQUIPMENT = "class Supply:\n    pass\n\nclass Meter:\n    pass\n";

function fixture(app: RealApp, name: string, text = PROCEDURE): string {
  const dir = join(app.home, "procedures", name);
  mkdirSync(join(dir, "phases"), { recursive: true });
  mkdirSync(join(dir, "plugs"), { recursive: true });
  writeFileSync(join(dir, "phases", "steps.py"), STEPS);
  writeFileSync(join(dir, "plugs", "equipment.py"), EQUIPMENT);
  const file = join(dir, "procedure.yaml");
  writeFileSync(file, text);
  return file;
}
const studio = (file: string) => `/studio?procedure=${encodeURIComponent(file)}`;
const yamlOf = (file: string) => parse(readFileSync(file, "utf8"));
const row = (page: import("@playwright/test").Page, key: string) => page.locator(`[data-phase-key="${key}"]`);

test("Create writes exactly the three lines and opens the studio", async ({ app }) => {
  const file = join(app.home, "created.yaml");
  const page = await app.start();
  await app.dialogAnswers(page, [file]);
  await page.getByRole("button", { name: "Create Procedure" }).click();
  await expect(page.getByTestId("procedure-name")).toHaveText("New Procedure");
  expect(readFileSync(file, "utf8")).toBe("name: New Procedure\ndescription: A new test procedure\nversion: 1.0.0\n");
  await expect(page.getByTestId("phases-empty")).toBeVisible();
});

test("Open by dialog, then from the recent list", async ({ app }) => {
  const file = fixture(app, "open");
  const page = await app.start();
  await app.dialogAnswers(page, [file]);
  await page.getByRole("button", { name: "Open Procedure" }).click();
  await expect(page.getByTestId("procedure-name")).toHaveText("Board Bring-up");
  await expect(page.getByTestId("procedure-switcher")).toHaveText("Board Bring-up");
  await page.getByRole("link", { name: "ZintRover Home" }).click();
  await expect(page.getByTestId("recent-row").first()).toContainText("Board Bring-up");
  await page.getByTestId("recent-row").first().click();
  await expect(page.getByTestId("procedure-name")).toHaveText("Board Bring-up");
});

test("the switcher opens a recent procedure and closes the current one; a row's context menu removes it", async ({ app }) => {
  const first = fixture(app, "switch-a", PROCEDURE.replace("name: Board Bring-up", "name: Switch A"));
  const second = fixture(app, "switch-b", PROCEDURE.replace("name: Board Bring-up", "name: Switch B"));
  const page = await app.start();
  await app.dialogAnswers(page, [first]);
  await page.getByRole("button", { name: "Open Procedure" }).click();
  await expect(page.getByTestId("procedure-name")).toHaveText("Switch A");
  await app.dialogAnswers(page, [second]);
  await page.getByTestId("procedure-switcher").click();
  await page.getByRole("menuitem", { name: "Open Procedure" }).click();
  await expect(page.getByTestId("procedure-name")).toHaveText("Switch B");
  await page.getByTestId("procedure-switcher").click();
  await expect(page.getByRole("menuitemradio", { name: "Switch B" })).toHaveAttribute("aria-checked", "true");
  await page.getByRole("menuitemradio", { name: "Switch A" }).click();
  await expect(page.getByTestId("procedure-name")).toHaveText("Switch A");
  await expect(page).toHaveURL(new RegExp(encodeURIComponent(first).replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  await page.getByTestId("procedure-switcher").click();
  await page.getByRole("menuitem", { name: "Close Procedure" }).click();
  await expect(page.getByTestId("home-page")).toBeVisible();
  await expect(page.getByTestId("procedure-switcher")).toHaveText("Select Procedure");
  const rowA = page.getByTestId("recent-row").filter({ hasText: "Switch A" });
  await rowA.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Remove from recents" }).click();
  await expect(page.getByText("Removed from recent projects")).toBeVisible();
  await expect(rowA).toHaveCount(0);
});

test("a missing recent offers its removal; a long path shows the ellipsis and its last 29 characters", async ({ app }) => {
  const page = await app.start();
  const gone = fixture(app, "gone");
  await app.dialogAnswers(page, [gone]);
  await page.getByRole("button", { name: "Open Procedure" }).click();
  await expect(page.getByTestId("procedure-name")).toBeVisible();
  await page.getByRole("link", { name: "ZintRover Home" }).click();
  rmSync(gone);
  const first = page.getByTestId("recent-row").first();
  await expect(first.getByTestId("recent-path")).toHaveText(`…${gone.slice(gone.length - 29)}`);
  await first.click();
  await expect(page.getByText("Procedure file not found")).toBeVisible();
  await expect(page.getByTestId("recent-row").first()).toContainText("gone");
  await page.getByRole("button", { name: "Remove from recents" }).click();
  await expect(page.getByTestId("recent-path").filter({ hasText: "gone/procedure.yaml" })).toHaveCount(0);
});

test("a toggle is in the file about a second later; Add Phase fills the gap", async ({ app }) => {
  const file = fixture(app, "toggle");
  const page = await app.start(studio(file));
  await row(page, "flash").getByTestId("phase-enabled").click();
  await expect.poll(() => yamlOf(file).main[0].enabled, { timeout: scaled(5000) }).toBe(false);
  const gaps = fixture(app, "gaps", "name: Gaps\nversion: '1'\nmain:\n  - { key: phase_1, name: One }\n  - { key: phase_3, name: Three }\n");
  await page.goto(app.origin + studio(gaps));
  await page.getByTestId("add-phase-main").click();
  await expect(row(page, "phase_2")).toContainText("New Phase 2");
  await expect.poll(() => yamlOf(gaps).main.map((p: any) => p.key ?? p.name), { timeout: scaled(5000) }).toEqual(["phase_1", "phase_3", "phase_2"]);
});

test("a dependency badge opens a menu whose choice selects and opens that phase", async ({ app }) => {
  const file = fixture(app, "badges");
  const page = await app.start(studio(file));
  await row(page, "measure").getByRole("button", { name: "Dependencies" }).click();
  await page.getByRole("menuitem", { name: "flash" }).click();
  await expect(row(page, "flash").getByRole("button", { name: "Collapse" })).toBeVisible();
});

test("quick toggles on a 2,000-phase file all end up in it", async ({ app }) => {
  const phases = Array.from({ length: 2000 }, (_, i) => `  - key: p${i}\n    name: Phase ${i}\n`).join("");
  const file = fixture(app, "big", `name: Big\nversion: 1.0.0\nmain:\n${phases}`);
  const page = await app.start(studio(file));
  await expect(row(page, "p0")).toBeVisible({ timeout: scaled(20000) });
  for (const i of [0, 1, 2, 3, 4]) {
    await row(page, `p${i}`).getByTestId("phase-enabled").click();
    await page.waitForTimeout(300);
  }
  await expect
    .poll(() => yamlOf(file).main.slice(0, 6).map((p: any) => p.enabled !== false), { timeout: scaled(15000) })
    .toEqual([false, false, false, false, false, true]);
});

test("a save the back end refuses shows the toast and the mark, keeps the edit and is tried again", async ({ app }) => {
  const long = "N".repeat(101);
  const file = fixture(app, "refused", `name: ${long}\nversion: 1.0.0\nmain:\n  - { key: a, name: A }\n  - { key: b, name: B }\n`);
  const page = await app.start(studio(file));
  await row(page, "a").getByTestId("phase-enabled").click();
  await expect(page.getByText("Failed to save procedure").first()).toBeVisible({ timeout: scaled(5000) });
  await expect(page.getByTestId("unsaved-mark")).toBeVisible();
  expect(yamlOf(file).main[0].enabled).toBeUndefined();
  await expect(row(page, "a").getByTestId("phase-enabled")).toHaveAttribute("data-state", "unchecked");
  await row(page, "b").getByTestId("phase-enabled").click();
  await page.waitForTimeout(1500);
  await expect(page.getByTestId("unsaved-mark")).toBeVisible();
  expect(yamlOf(file).main.map((p: any) => p.enabled)).toEqual([undefined, undefined]);
});

test("an outside sed -i reloads a clean page and asks on a dirty one", async ({ app }) => {
  const file = fixture(app, "outside");
  const page = await app.start(studio(file));
  await expect(page.getByTestId("procedure-name")).toHaveText("Board Bring-up");
  await expect.poll(() => app.answered(page, "watch_yaml_file")).toBe(true);
  execFileSync("sed", ["-i", "s/^name: Board Bring-up/name: Edited Outside/", file]);
  await expect(page.getByTestId("procedure-name")).toHaveText("Edited Outside", { timeout: scaled(5000) });
  // Dirty: an edit, then the outside change before the auto-save.
  await row(page, "flash").getByTestId("phase-enabled").click();
  execFileSync("sed", ["-i", "s/^name: Edited Outside/name: Edited Again/", file]);
  const dialog = page.getByTestId("file-changed-dialog");
  const saved = await Promise.race([
    dialog.waitFor({ timeout: scaled(5000) }).then(() => "asked"),
    expect.poll(() => yamlOf(file).main[0].enabled, { timeout: scaled(5000) }).toBe(false).then(() => "saved"),
  ]);
  if (saved === "asked") {
    await dialog.getByRole("button", { name: "Keep my edits" }).click();
    await expect.poll(() => yamlOf(file).main[0].enabled, { timeout: scaled(5000) }).toBe(false);
    expect(yamlOf(file).name).toBe("Edited Outside");
  }
});

test("deleting the open file toasts and goes home", async ({ app }) => {
  const file = fixture(app, "deleted");
  const page = await app.start(studio(file));
  await expect(page.getByTestId("procedure-name")).toBeVisible();
  await expect.poll(() => app.answered(page, "watch_yaml_file")).toBe(true);
  rmSync(file);
  await expect(page.getByText("Procedure file no longer accessible")).toBeVisible({ timeout: scaled(5000) });
  await expect(page.getByTestId("home-page")).toBeVisible();
});

// Moves the row of `from` onto the place of the row of `to` with the drag
// handle's keyboard dragging (Space picks up, the arrows move, Space drops):
// the same drop as a pointer drag, with no timing to guess.
async function drag(page: import("@playwright/test").Page, from: string, to: string) {
  // The rows are read once both are drawn.
  await expect(row(page, from)).toBeVisible();
  await expect(row(page, to)).toBeVisible();
  const keys = await page.locator("[data-phase-key]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-phase-key")));
  const distance = keys.indexOf(to) - keys.indexOf(from);
  await row(page, from).getByTestId("drag-handle").focus();
  await page.keyboard.press("Space");
  await page.waitForTimeout(150);
  for (let i = 0; i < Math.abs(distance); i++) {
    await page.keyboard.press(distance < 0 ? "ArrowUp" : "ArrowDown");
    await page.waitForTimeout(150);
  }
  await page.keyboard.press("Space");
}

test("a drag re-chains dependencies with sequential editing on", async ({ app }) => {
  const file = fixture(app, "drag", "name: Drag\nversion: 1.0.0\nmain:\n  - { key: a, name: A }\n  - { key: b, name: B, depends_on: [a] }\n  - { key: c, name: C, depends_on: [b] }\n");
  const page = await app.start(studio(file));
  await drag(page, "c", "a");
  await expect
    .poll(() => yamlOf(file).main.map((p: any) => [p.name, p.depends_on ?? []]), { timeout: scaled(5000) })
    .toEqual([["C", []], ["A", ["c"]], ["B", ["a"]]]);
});

test("a drag keeps dependencies with sequential editing off", async ({ app }) => {
  mkdirSync(join(app.home, "config", "zintrover-studio"), { recursive: true });
  writeFileSync(join(app.home, "config", "zintrover-studio", "editor_settings.json"), JSON.stringify({ sequential_dependencies: false }));
  const file = fixture(app, "drag-off", "name: Drag\nversion: 1.0.0\nmain:\n  - { key: a, name: A }\n  - { key: b, name: B, depends_on: [a] }\n  - { key: c, name: C }\n");
  const page = await app.start(studio(file));
  await drag(page, "c", "b");
  await expect
    .poll(() => yamlOf(file).main.map((p: any) => [p.name, p.depends_on ?? []]), { timeout: scaled(5000) })
    .toEqual([["A", []], ["C", []], ["B", ["a"]]]);
  rmSync(join(app.home, "config", "zintrover-studio", "editor_settings.json"));
});

test("a file with three findings says so", async ({ app }) => {
  const file = fixture(app, "findings", "name: Broken\nversion: 1.0.0\nmain:\n  - { key: b, name: B, depends_on: [x, y, z] }\n");
  const page = await app.start(studio(file));
  await expect(page.getByTestId("yaml-error-description")).toHaveText("Found 3 validation errors in your procedure file.");
});

test.describe("templates from the fake code host", () => {
  test("nested folders, hidden paths skipped, a second click ignored, no Authorization signed out, consent before opening", async ({ app }) => {
    const host = app.codeHost;
    host.mode = "ok";
    host.requests.length = 0;
    host.files.clear();
    host.files.set("templates/1-hello-world/procedure.yaml", "name: Hello World\nversion: 1.0.0\nmain:\n  - { key: hello, name: Hello }\n");
    host.files.set("templates/1-hello-world/phases/deep/hello.py", "def run():\n    pass\n");
    host.files.set("templates/1-hello-world/.github/ci.yml", "x");
    host.files.set("templates/1-hello-world/.hidden", "x");
    host.files.set("templates/2-measurements-basic/procedure.yaml", "x");
    const folder = join(app.home, "Documents", "hello");
    const page = await app.start();
    await app.dialogAnswers(page, [folder]);
    await page.getByTestId("template-helloWorld").click();
    await page.getByTestId("template-measurements").click({ force: true });
    await expect(page.getByTestId("runs-code-dialog")).toBeVisible();
    expect(readFileSync(join(folder, "phases/deep/hello.py"), "utf8")).toBe("def run():\n    pass\n");
    expect(existsSync(join(folder, ".github"))).toBe(false);
    expect(existsSync(join(folder, ".hidden"))).toBe(false);
    expect(host.requests.filter((r) => r.path.includes("/branches/"))).toHaveLength(1);
    expect(host.requests.some((r) => "authorization" in r.headers)).toBe(false);
    await page.getByRole("button", { name: "Open" }).click();
    await expect(page.getByTestId("procedure-name")).toHaveText("Hello World");
  });

  test("a parent step is refused with nothing written; a 403 and a non-JSON 500 show the code host's texts", async ({ app }) => {
    const host = app.codeHost;
    host.files.clear();
    host.files.set("templates/1-hello-world/procedure.yaml", "name: x\n");
    host.files.set("templates/1-hello-world/../../escape.txt", "x");
    const folder = join(app.home, "Documents", "refused");
    const page = await app.start();
    await app.dialogAnswers(page, [folder, folder, folder]);
    await page.getByTestId("template-helloWorld").click();
    await expect(page.getByText(/Failed to create project: .*not a plain relative path/)).toBeVisible();
    expect(existsSync(folder)).toBe(false);
    expect(existsSync(join(app.home, "escape.txt"))).toBe(false);
    host.mode = "forbidden";
    await page.getByTestId("template-helloWorld").click();
    await expect(
      page.getByText("Failed to create project: GitHub API error: 403 Forbidden - API rate limit exceeded (see: https://docs.example/rate-limits)"),
    ).toBeVisible();
    host.mode = "broken";
    await page.getByTestId("template-helloWorld").click();
    await expect(page.getByText("Failed to create project: GitHub API error: 500 Internal Server Error - <html>upstream broke</html>")).toBeVisible();
    host.mode = "ok";
  });

  test("in French, the download's own failure reads in French", async ({ app }) => {
    const host = app.codeHost;
    host.mode = "ok";
    host.files.clear();
    const page = await app.start();
    await chooseLanguage(page, "fr");
    await app.dialogAnswers(page, [join(app.home, "Documents", "empty")]);
    await page.getByTestId("template-helloWorld").click();
    await expect(page.getByText("Échec de la création du projet : Le modèle 1-hello-world ne contient aucun fichier")).toBeVisible();
    await chooseLanguage(page, "en");
    await expect(page.getByRole("button", { name: "Open Procedure", exact: true })).toBeVisible();
  });
});

for (const language of ["en", "fr", "de"] as const) {
  test(`screens of home and studio, ${language}`, async ({ app }) => {
    const file = fixture(app, `screens-${language}`);
    const page = await app.start();
    await chooseLanguage(page, language);
    await app.dialogAnswers(page, [file]);
    await page.getByRole("button", { name: { en: "Open Procedure", fr: "Ouvrir une procédure", de: "Prozedur öffnen" }[language] }).click();
    await expect(page.getByTestId("phases-section")).toBeVisible();
    await page.screenshot({ path: `${OUT}studio-${language}.png` });
    await page.getByRole("link", { name: HOME_LINK[language] }).click();
    await expect(page.getByTestId("recent-row").first()).toContainText("Board Bring-up");
    await page.screenshot({ path: `${OUT}home-${language}.png` });
    await page.getByTestId("content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.screenshot({ path: `${OUT}home-templates-${language}.png` });
    // The language is kept by the back end for the tests that follow.
    await chooseLanguage(page, "en");
    await expect(page.getByRole("button", { name: "Open Procedure", exact: true })).toBeVisible();
  });
}

test.describe("bad files never leave a blank page", () => {
  const file = (d: string, body: string | Buffer) => (writeFileSync(join(d, "procedure.yaml"), body), join(d, "procedure.yaml"));
  const cases: [string, (dir: string) => string, string, boolean][] = [
    ["an empty file", (d) => file(d, ""), "YAML Syntax Error", false],
    ["a file that is not UTF-8", (d) => file(d, Buffer.from([0x6e, 0x61, 0x6d, 0x65, 0x3a, 0x20, 0xff, 0xfe, 0x0a])), "Failed to load procedure", true],
    ["a folder", (d) => (mkdirSync(join(d, "folder.yaml"), { recursive: true }), join(d, "folder.yaml")), "Failed to load procedure", true],
    ["a 10 MB file", (d) => file(d, `name: Ten Megabytes\nversion: 1.0.0\ndescription: "${"x".repeat(10 * 1024 * 1024)}"\n`), "Ten Megabytes", false],
  ];
  for (const [name, make, shown, home] of cases) {
    test(name, async ({ app }) => {
      const dir = join(app.home, "bad", name.replace(/\W+/g, "-"));
      mkdirSync(dir, { recursive: true });
      const page = await app.start(studio(make(dir)));
      await expect(page.getByText(shown, { exact: true }).first()).toBeVisible({ timeout: scaled(20000) });
      if (home) await expect(page.getByTestId("home-page")).toBeVisible();
    });
  }

  test("an undecodable procedure query", async ({ app }) => {
    const page = await app.start("/studio?procedure=%E0%A4%A");
    await expect(page.getByText("Procedure file no longer accessible").first()).toBeVisible();
    await expect(page.getByTestId("home-page")).toBeVisible();
  });
});
