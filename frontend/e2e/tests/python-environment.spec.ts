// The Python environment panel on the real application with the real uv:
// create, the installed packages, a missing requirement, a failing sync,
// delete, and the summary's Python row.

import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test, expect, useBridgeApp, SCREENS, type Studio } from "../support/bridgeStudio";
import { chooseLanguage } from "../support/screens";
import { scaled } from "../support/timeScale";

useBridgeApp();
test.describe.configure({ timeout: scaled(180_000) });

const POWER = "def measure():\n    return 1\n";
const PROCEDURE = "name: Env Bench\nversion: 1.0.0\nmain:\n  - name: Measure\n    key: measure\n    python: phases.power:measure\n";
const WHEEL = "vendor/my_pkg-0.1-py3-none-any.whl";

// A manifest declaring the local package under another spelling of its name.
const manifest = (dependencies: string[]) =>
  `[project]\nname = "env-bench"\nversion = "0.1.0"\nrequires-python = ">=3.10"\ndependencies = [${dependencies.map((d) => JSON.stringify(d)).join(", ")}]\n\n[tool.uv.sources]\nMy_Pkg = { path = "${WHEEL}" }\n`;

// A wheel of the package my_pkg, written by the machine's Python.
function writeWheel(studio: Studio) {
  const script = `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("my_pkg/__init__.py", "")
    z.writestr("my_pkg-0.1.dist-info/METADATA", "Metadata-Version: 2.1\\nName: my_pkg\\nVersion: 0.1\\n")
    z.writestr("my_pkg-0.1.dist-info/WHEEL", "Wheel-Version: 1.0\\nGenerator: test\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n")
    z.writestr("my_pkg-0.1.dist-info/RECORD", "")
`;
  studio.write(WHEEL, "");
  execFileSync("python3", ["-c", script, join(studio.dir, WHEEL)]);
}

async function openPanel(page: Page) {
  await page.getByTestId("execution-configure").click();
  await expect(page.getByTestId("python-environment")).toBeVisible();
}

const status = (page: Page) => page.getByTestId("python-status");

test("create shows uv's output, then Synced with the packages; a requirement added later is missing; delete empties", async ({ studio }) => {
  const { page } = studio;
  studio.write("phases/power.py", POWER);
  studio.write("pyproject.toml", manifest(["My_Pkg"]));
  writeWheel(studio);
  await studio.open({ "procedure.yaml": PROCEDURE });
  await expect(page.getByTestId("summary-python")).toHaveText("Environment missing");
  await openPanel(page);
  await expect(page.getByTestId("python-empty").first()).toContainText("Start a run to create it automatically");
  // A sync from a warm cache can end between two looks at the page, and a
  // successful one empties its log: what the panel showed while it ran is
  // recorded as it changes, and read once the sync has ended. Its first
  // lines are drawn while uv resolves; its last ones (the installed
  // packages) can come in one batch with its end on a busy machine and are
  // never drawn, so the package is looked for in the list that follows.
  await page.evaluate(() => {
    const seen = { button: [] as string[], log: "" };
    (window as unknown as { syncSeen: typeof seen }).syncSeen = seen;
    new MutationObserver(() => {
      const button = document.querySelector('[data-testid="python-create"]')?.textContent ?? "";
      if (button && seen.button.at(-1) !== button) seen.button.push(button);
      const log = document.querySelector('[data-testid="python-sync-log"]')?.textContent ?? "";
      if (log.length > seen.log.length) seen.log = log;
    }).observe(document, { childList: true, subtree: true, characterData: true });
  });
  await page.getByTestId("python-create").click();
  await expect(status(page)).toHaveText("Synced", { timeout: scaled(120_000) });
  const seen = await page.evaluate(() => (window as unknown as { syncSeen: { button: string[]; log: string } }).syncSeen);
  expect(seen.button).toContain("Creating");
  expect(seen.log).toContain("Creating virtual environment");
  await expect(page.getByText("Dependencies synced successfully")).toBeVisible();
  // uv lists the package as my-pkg; the manifest asks for My_Pkg.
  await expect(page.getByTestId("python-installed")).toContainText("my-pkg");
  await expect(page.getByTestId("python-missing")).toHaveCount(0);
  await expect(page.getByTestId("python-version")).toHaveValue(/^3\.\d+/);
  await page.screenshot({ path: `${SCREENS}python-panel-en.png` });

  for (const language of ["fr", "de"] as const) {
    await page.keyboard.press("Escape");
    await chooseLanguage(page, language);
    await openPanel(page);
    await page.screenshot({ path: `${SCREENS}python-panel-${language}.png` });
  }
  await page.keyboard.press("Escape");
  await chooseLanguage(page, "en");

  // A requirement declared after the sync is missing until the next one.
  studio.write("pyproject.toml", studio.read("pyproject.toml").replace('"My_Pkg"', '"My_Pkg", "absent-pkg>=1.0"'));
  await page.reload();
  await expect(page.getByTestId("studio-page")).toBeVisible();
  await expect(page.getByTestId("summary-python")).toHaveText("Ready");
  await openPanel(page);
  await expect(status(page)).toHaveText("Out of sync (1 package missing)");
  await expect(page.getByTestId("python-missing")).toHaveText("absent-pkg>=1.0");

  await page.getByTestId("python-delete").click();
  await expect(page.getByText("Virtual environment deleted")).toBeVisible();
  await expect(page.getByTestId("python-create")).toHaveText("Create Virtual Environment");
});

test("a sync that cannot resolve shows the alert and Sync failed, here and in the summary", async ({ studio }) => {
  const { page } = studio;
  studio.write("phases/power.py", POWER);
  studio.write("pyproject.toml", '[project]\nname = "env-fail"\nversion = "0.1.0"\nrequires-python = ">=3.10"\ndependencies = []\n');
  await studio.open({ "procedure.yaml": PROCEDURE });
  await openPanel(page);
  await page.getByTestId("python-create").click();
  await expect(status(page)).toHaveText("Synced", { timeout: scaled(120_000) });

  studio.write("pyproject.toml", studio.read("pyproject.toml").replace("dependencies = []", 'dependencies = ["zr-no-such-package-for-tests==0.0.1"]'));
  await page.getByTestId("python-sync").click();
  await expect(page.getByTestId("python-sync-error")).toContainText("Unable to sync dependencies", { timeout: scaled(120_000) });
  await expect(page.getByTestId("python-sync-error")).toContainText("uv sync --group studio failed");
  await expect(status(page)).toHaveText("Sync failed");
  await expect(page.getByText("Failed to sync dependencies").first()).toBeVisible();
  await page.screenshot({ path: `${SCREENS}python-panel-sync-failed.png` });
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("summary-python")).toHaveText("Sync failed");
});

test("a procedure without Python phases has no Python row; without a manifest the panel says so", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": "name: Plain\nversion: 1.0.0\nmain:\n  - name: Wait\n    key: wait\n" });
  await expect(page.getByTestId("execution-summary")).toBeVisible();
  await expect(page.getByTestId("summary-python")).toHaveCount(0);
  await openPanel(page);
  await expect(page.getByText("Create a manifest above first to declare your Python dependencies.")).toBeVisible();
  await expect(page.getByTestId("python-manifest-create")).toHaveText("Create pyproject.toml");
});

test("a procedure switched back to shows its own environment, not the one opened before it", async ({ studio }) => {
  const { page } = studio;
  studio.write("phases/power.py", POWER);
  studio.write("pyproject.toml", manifest([]).replace(/\n\[tool\.uv\.sources\][^]*$/, ""));
  await studio.open({ "procedure.yaml": PROCEDURE });
  await openPanel(page);
  await page.getByTestId("python-create").click();
  await expect(status(page)).toHaveText("Synced", { timeout: scaled(120_000) });
  await page.keyboard.press("Escape");
  // A second procedure, without manifest or environment, opened as a new page: both
  // are in the recent list, and the stores start afresh with it.
  const other = join(studio.dir, "..", "other");
  mkdirSync(other);
  writeFileSync(join(other, "procedure.yaml"), "name: Other Bench\nversion: 1.0.0\nmain:\n  - name: Wait\n    key: wait\n");
  const address = new URL(page.url());
  address.searchParams.set("procedure", join(other, "procedure.yaml"));
  await page.goto(address.toString());
  await expect(page.getByTestId("procedure-name")).toHaveText("Other Bench", { timeout: scaled(20_000) });

  // Switched in the page, there and back: each shows its own environment.
  for (const [name, hasEnvironment] of [["Env Bench", true], ["Other Bench", false], ["Env Bench", true]] as const) {
    await page.getByTestId("procedure-switcher").click();
    await page.getByRole("menuitemradio", { name }).click();
    await expect(page.getByTestId("procedure-name")).toHaveText(name, { timeout: scaled(20_000) });
    await openPanel(page);
    if (hasEnvironment) await expect(status(page)).toHaveText("Synced");
    else {
      await expect(page.getByTestId("python-manifest-create")).toBeVisible();
      await expect(status(page)).toHaveCount(0);
    }
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
  }
});
