// The code editor sheet on the real application, offline: every request
// that is not to the loopback bridge is aborted.

import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { test, expect, useBridgeApp, SCREENS } from "../support/bridgeStudio";
import { shootEachLanguageAndTheme } from "../support/screens";
import { scaled } from "../support/timeScale";

useBridgeApp();

const POWER = "def prepare():\n    pass\n\n\ndef measure():\n    return 1\n";
const VALID = "name: Code Bench\nversion: 1.0.0\nmain:\n  - name: Measure\n    key: measure\n    python: phases.power:measure\n";
// Line 5 holds a value of the wrong type: one finding at line 5, column 12.
const BROKEN = "name: Code Bench\nversion: 1.0.0\nmain:\n  - name: Measure\n    retry: many\n    key: measure\n";

const sheet = (page: Page) => page.getByTestId("code-editor-sheet");
const editor = (page: Page) => page.getByTestId("code-editor");

// Puts the cursor on a line of the editor and replaces its text after the
// indentation.
async function replaceLine(page: Page, line: number, text: string) {
  await page.locator(".monaco-editor .view-lines").click();
  await page.keyboard.press("Control+Home");
  for (let i = 1; i < line; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("End");
  await page.keyboard.press("Shift+Home");
  await page.keyboard.type(text);
}

test("Open Editor on a broken file marks the finding; the fixed file saves, reloads and the panel goes", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": BROKEN }, { waitFor: "yaml-error" });
  await page.getByRole("button", { name: "Open Editor" }).click();
  await expect(page.getByRole("dialog")).toContainText("Edit Procedure");
  await expect(editor(page)).toHaveAttribute("data-markers", "8@5:12-5:13");
  await expect(editor(page)).toHaveAttribute("data-readonly", "false");
  await expect(page.locator(".monaco-editor .squiggly-error")).toHaveCount(1);
  await page.screenshot({ path: `${SCREENS}code-editor-yaml-light.png` });

  await replaceLine(page, 5, "enabled: true");
  await page.getByTestId("code-editor-save").click();
  await expect.poll(() => studio.read()).toContain("    enabled: true\n");
  await expect(editor(page)).toHaveAttribute("data-markers", "");
  await expect(page.getByTestId("code-editor-save")).toBeDisabled();
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("studio-page")).toBeVisible();
  await expect(page.getByTestId("yaml-error")).toHaveCount(0);
  expect(studio.aborted.filter((u) => /monaco|jsdelivr|unpkg|cdn/.test(u))).toEqual([]);
});

test("the dark theme, and a reopened sheet reads the file again", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
  await page.keyboard.press("Control+J");
  await page.keyboard.press("Control+E");
  await expect(editor(page)).toHaveAttribute("data-markers", "");
  await expect(page.locator(".monaco-editor")).toContainText("Code Bench");
  await page.screenshot({ path: `${SCREENS}code-editor-yaml-dark.png` });
  await page.keyboard.press("Escape");
  studio.write("procedure.yaml", VALID.replace("Code Bench", "Changed Outside"));
  await expect(page.getByTestId("procedure-name")).toHaveText("Changed Outside");
  await page.keyboard.press("Control+E");
  await expect(page.locator(".monaco-editor")).toContainText("Changed Outside");
});

test("the module selector's editor button opens Edit Phase on power.py, and its save reaches the file", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
  await page.getByRole("button", { name: "Configure Measure" }).click();
  await page.getByRole("button", { name: "Python", exact: true }).click();
  await page.getByRole("button", { name: "Open in editor" }).click();
  const dialog = page.getByRole("dialog", { name: "Edit Phase" });
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText("power.py");
  await expect(editor(page)).toHaveAttribute("data-language", "python");
  await replaceLine(page, 6, "return 2");
  await page.getByTestId("code-editor-save").click();
  await expect.poll(() => studio.read("phases/power.py")).toContain("    return 2\n");
});

// The file goes away, or stops being UTF-8, after the procedure has been
// checked: the read fails with the back end's message.
const BROKEN_READS: [string, (dir: string) => void, RegExp][] = [
  ["a missing file", (dir) => rmSync(join(dir, "phases/power.py")), /power\.py/],
  ["a file that is not UTF-8", (dir) => writeFileSync(join(dir, "phases/power.py"), Buffer.from([0x64, 0x65, 0x66, 0x20, 0xff, 0xfe, 0x0a])), /UTF-8|utf-8|valid/],
];
for (const [what, spoil, message] of BROKEN_READS) {
  test(`a failed load (${what}) leaves the editor read-only without a save button`, async ({ studio }) => {
    const { page } = studio;
    await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
    spoil(studio.dir);
    // Selected through its sheet, then opened from the palette.
    await page.getByRole("button", { name: "Configure Measure" }).click();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+K");
    await page.getByPlaceholder("Type a command or search...").fill("Edit Phase Python");
    await page.keyboard.press("Enter");
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Failed to load file" });
    await expect(toast).toBeVisible();
    await expect(toast).toContainText(message);
    await expect(editor(page)).toHaveAttribute("data-readonly", "true");
    await expect(page.getByTestId("code-editor-save")).toHaveCount(0);
    await expect(sheet(page)).toHaveAttribute("data-loaded", "false");
  });
}

test("Control+S in the editor saves its text, as its Save button does", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
  await page.keyboard.press("Control+E");
  await expect(sheet(page)).toHaveAttribute("data-loaded", "true");
  await replaceLine(page, 1, "name: Saved By Chord");
  await expect(page.getByTestId("code-editor-save")).toBeEnabled();
  await page.keyboard.press("Control+S");
  await expect.poll(() => studio.read()).toContain("name: Saved By Chord\n");
  await expect(page.getByTestId("code-editor-save")).toBeDisabled();
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("procedure-name")).toHaveText("Saved By Chord");
});

test("the manifest's create button opens the TOML editor, whose save creates pyproject.toml", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
  await page.getByTestId("execution-configure").click();
  await page.getByTestId("python-manifest-create").click();
  await expect(page.getByRole("dialog", { name: "Edit TOML File" })).toBeVisible();
  await expect(editor(page)).toHaveAttribute("data-language", "toml");
  await expect(editor(page)).toHaveAttribute("data-readonly", "false");
  await page.locator(".monaco-editor .view-lines").click();
  await page.keyboard.type('[project]\nname = "bench"\nversion = "0.1.0"\n');
  await page.getByTestId("code-editor-save").click();
  await expect.poll(() => existsSync(join(studio.dir, "pyproject.toml"))).toBe(true);
  expect(studio.read("pyproject.toml")).toBe('[project]\nname = "bench"\nversion = "0.1.0"\n');
  await page.screenshot({ path: `${SCREENS}code-editor-toml.png` });

  // The panel behind it sees the new manifest at once.
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog", { name: "Edit TOML File" })).toHaveCount(0);
  await expect(page.getByTestId("python-manifest-path")).toBeVisible();
  await expect(page.getByTestId("python-manifest-create")).toHaveCount(0);
  await expect(page.getByText("No manifest found")).toHaveCount(0);
  await expect(page.getByText("Start a run to create it automatically, or use the button below.")).toBeVisible();
  await page.keyboard.press("Escape");
  await shootEachLanguageAndTheme(
    page,
    "manifest-made",
    async () => {
      await page.getByTestId("execution-configure").click();
      await expect(page.getByTestId("python-manifest-path")).toBeVisible();
      await page.waitForTimeout(400); // the sheet's entry animation
    },
    async () => {
      await page.keyboard.press("Escape");
      await expect(page.getByRole("dialog")).toHaveCount(0);
    },
  );
});

test("the window zoom is 100% while the sheet is open and comes back after", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
  // The page's zoom as applied (the window here takes the CSS fallback).
  const zoom = () => page.evaluate(() => document.documentElement.style.getPropertyValue("zoom"));
  for (const percent of [110, 120, 130, 140, 150]) {
    await page.keyboard.press("Control+=");
    await expect(page.getByText(`Zoom: ${percent}%`, { exact: false }).first()).toBeVisible();
  }
  expect(Number(await zoom())).toBeCloseTo(1.5);
  await page.keyboard.press("Control+E");
  await expect(sheet(page)).toHaveAttribute("data-window-zoom", "1");
  expect(await zoom()).toBe("1");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect.poll(async () => Number(await zoom())).toBeCloseTo(1.5);
  await page.keyboard.press("Control+=");
  await expect(page.getByText("Zoom: 160%", { exact: false }).first()).toBeVisible();
});

test("a 5 MB procedure file opens in the editor", async ({ studio }) => {
  const { page } = studio;
  const padding = Array.from({ length: 50_000 }, (_, n) => `# ${String(n).padStart(6, "0")} ${"x".repeat(92)}`).join("\n");
  await studio.open({ "procedure.yaml": `${VALID}${padding}\n`, "phases/power.py": POWER });
  await page.keyboard.press("Control+E");
  await expect(sheet(page)).toHaveAttribute("data-loaded", "true", { timeout: scaled(20_000) });
  await expect(page.locator(".monaco-editor")).toContainText("Code Bench");
  await expect(editor(page)).toHaveAttribute("data-readonly", "false");
});

test("opening the YAML right after an edit shows the edit: the pending save is written first", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
  await page.getByTestId("phase-enabled").click();
  await page.keyboard.press("Control+E");
  await expect(sheet(page)).toHaveAttribute("data-loaded", "true");
  await expect(page.locator(".monaco-editor")).toContainText("enabled: false");
  expect(studio.read()).toContain("enabled: false");
});

// Unsaved text is never dropped without a word: the close button asks
// Save, Discard or Cancel, for the YAML and for a phase's Python file.
// Each opener is called again after Discard (the phase sheet that opens the
// Python editor is then still open).
const OPENERS: [string, string, (page: Page, again: boolean) => Promise<void>, number, string][] = [
  ["the YAML", "procedure.yaml", (page) => page.keyboard.press("Control+E"), 1, "name: Kept Bench"],
  [
    "a phase's Python file",
    "phases/power.py",
    async (page, again) => {
      if (!again) {
        await page.getByRole("button", { name: "Configure Measure" }).click();
        await page.getByRole("button", { name: "Python", exact: true }).click();
      }
      await page.getByRole("button", { name: "Open in editor" }).click();
    },
    6,
    "return 7",
  ],
];
for (const [what, file, openEditor, line, typed] of OPENERS) {
  test(`closing ${what} with unsaved text asks: Cancel keeps it, Discard drops it, Save writes it`, async ({ studio }) => {
    const { page } = studio;
    await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
    await openEditor(page, false);
    await expect(sheet(page)).toHaveAttribute("data-loaded", "true");
    const before = studio.read(file);
    const closeButton = page.getByRole("dialog").last().getByRole("button", { name: "Close" });
    const prompt = page.getByTestId("unsaved-dialog");

    await replaceLine(page, line, typed);
    await closeButton.click();
    await expect(prompt).toBeVisible();
    await prompt.getByRole("button", { name: "Cancel" }).click();
    await expect(prompt).toHaveCount(0);
    await expect(page.locator(".monaco-editor")).toContainText(typed);
    expect(studio.read(file)).toBe(before);

    await closeButton.click();
    await prompt.getByRole("button", { name: "Discard" }).click();
    await expect(sheet(page)).toHaveCount(0);
    expect(studio.read(file)).toBe(before);

    await openEditor(page, true);
    await expect(sheet(page)).toHaveAttribute("data-loaded", "true");
    await expect(page.locator(".monaco-editor")).not.toContainText(typed);
    await replaceLine(page, line, typed);
    await closeButton.click();
    await prompt.getByRole("button", { name: "Save" }).click();
    await expect(sheet(page)).toHaveCount(0);
    expect(studio.read(file)).toContain(typed);
  });
}

test("Escape closes the editor's Find box and its suggestion list first, then asks about the unsaved text before the sheet closes", async ({ studio }) => {
  const { page } = studio;
  await studio.open({ "procedure.yaml": VALID, "phases/power.py": POWER });
  await page.keyboard.press("Control+E");
  await expect(sheet(page)).toHaveAttribute("data-loaded", "true");
  await replaceLine(page, 1, "name: Found Bench");
  const find = page.locator(".monaco-editor .find-widget");
  await page.keyboard.press("Control+F");
  await expect(find).toHaveClass(/visible/);
  await page.keyboard.type("Bench");
  await page.keyboard.press("Escape");
  await expect(find).not.toHaveClass(/visible/);
  await expect(sheet(page)).toBeVisible();
  await expect(page.getByTestId("unsaved-dialog")).toHaveCount(0);
  // So does a suggestion list.
  await page.keyboard.press("End");
  await page.keyboard.press("Control+Space");
  const suggestions = page.locator(".monaco-editor .suggest-widget");
  await expect(suggestions).toHaveClass(/visible/);
  await page.keyboard.press("Escape");
  await expect(suggestions).not.toHaveClass(/visible/);
  await expect(sheet(page)).toBeVisible();
  await expect(page.getByTestId("unsaved-dialog")).toHaveCount(0);

  // Nothing of the editor's is open now: Escape is the sheet's.
  const prompt = page.getByTestId("unsaved-dialog");
  await page.keyboard.press("Escape");
  await expect(prompt).toBeVisible();
  await prompt.getByRole("button", { name: "Discard" }).click();
  await expect(sheet(page)).toHaveCount(0);
  await shootEachLanguageAndTheme(
    page,
    "code-editor-unsaved",
    async () => {
      await page.keyboard.press("Control+E");
      await expect(sheet(page)).toHaveAttribute("data-loaded", "true");
      await replaceLine(page, 1, "name: Found Bench");
      await page.getByRole("dialog").last().locator("button.absolute.top-4").click();
      await expect(prompt).toBeVisible();
    },
    async () => {
      await prompt.getByRole("button").nth(1).click();
      await expect(sheet(page)).toHaveCount(0);
    },
  );
  expect(studio.read()).toBe(VALID);
});
