// A sheet opened and closed without an edit leaves the procedure file as it
// is, byte for byte (its comments, its flow lists, its numbers as written);
// a real edit is still written.

import type { Page } from "@playwright/test";
import { test, expect, useBridgeApp } from "../support/bridgeStudio";
import { scaled } from "../support/timeScale";

useBridgeApp();

const PHASES = "def cold(measurements):\n    measurements['temperature'] = 20\n";
const PLUGS = "class Psu:\n    def setup(self):\n        pass\n";
// Written by hand: a save by the application would lay it out its own way.
const HAND_WRITTEN = `# Sheets opened and closed: this comment stays.
name: Quiet Bench   # so does this one
version: "1.0.0"
description: Sheets opened and closed

unit:
  serial_number:
    pattern: ^SN

plugs:
  - name: Psu
    key: psu
    python: plugs:Psu
    scope: all

main:
  - name: Cold Start
    key: cold
    python: phases:cold
    measurements:
      - name: Temperature
        key: temperature
        validators:
          - operator: '>='
            expected_value: -40
  - name: Warm Up
    key: warm
    python: phases:cold
    depends_on: [cold]
`;
const FILES = { "procedure.yaml": HAND_WRITTEN, "phases.py": PHASES, "plugs.py": PLUGS };

async function expandAndCollapse(page: Page, title: string) {
  const head = page.getByRole("dialog").getByRole("button", { name: title, exact: false }).filter({ hasText: title }).first();
  await head.click();
  await head.click();
}

// Each sheet: how it opens, and what is done in it without an edit.
const SHEETS: [string, (page: Page) => Promise<void>, ((page: Page) => Promise<void>) | null][] = [
  ["Configure Phase", (page) => page.getByRole("button", { name: "Configure Cold Start", exact: true }).click(), (page) => expandAndCollapse(page, "Control Flow")],
  ["Configure Plug", (page) => page.getByRole("button", { name: "Configure Psu", exact: true }).click(), null],
  ["Configure Procedure", (page) => page.getByTestId("procedure-configure").click(), null],
  ["Configure Execution", (page) => page.getByTestId("execution-configure").click(), null],
  ["Configure Unit Input", (page) => page.getByTestId("unit-row-edit").click(), (page) => expandAndCollapse(page, "Serial Number")],
];

for (const [title, open, browse] of SHEETS) {
  test(`"${title}" opened and closed by Escape without an edit writes nothing`, async ({ studio }) => {
    const { page } = studio;
    await studio.open(FILES);
    await open(page);
    await expect(page.getByRole("dialog", { name: title })).toBeVisible();
    if (browse) await browse(page);
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);
    // The auto-save writes about a second after a change: wait past it.
    await page.waitForTimeout(2000);
    expect(studio.read()).toBe(HAND_WRITTEN);
  });
}

test("a real edit in a sheet is still written when it closes", async ({ studio }) => {
  const { page } = studio;
  await studio.open(FILES);
  await page.getByRole("button", { name: "Configure Cold Start", exact: true }).click();
  await page.getByTestId("phase-name").fill("Cold Boot");
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  await expect.poll(() => studio.read(), { timeout: scaled(10_000) }).toContain("name: Cold Boot");

  await page.getByTestId("procedure-configure").click();
  await page.getByTestId("procedure-name-field").fill("Loud Bench");
  await page.keyboard.press("Escape");
  await expect.poll(() => studio.read(), { timeout: scaled(10_000) }).toContain("name: Loud Bench");

  // Saved at once, then typed back to the name the sheet opened with: the
  // file holds the saved name, so going back is an edit too.
  await page.getByRole("button", { name: "Configure Cold Boot", exact: true }).click();
  await page.getByTestId("phase-name").fill("Cold Start");
  await page.getByTestId("phase-name").blur();
  await expect.poll(() => studio.read(), { timeout: scaled(10_000) }).toContain("name: Cold Start");
  await page.getByTestId("phase-name").fill("Cold Boot");
  await page.keyboard.press("Escape");
  await expect.poll(() => studio.read(), { timeout: scaled(10_000) }).toContain("name: Cold Boot");
  expect(studio.read()).not.toContain("name: Cold Start");
});
