// What the operator enters and reads at the station, against the real
// application through its test bridge (real workers): serials land in the
// bay they were typed for, run after run, and never twice in one run; a
// required choice nobody made is refused, and the report holds the one the
// operator made; limits are drawn with each bound's own sign; a phase
// without a time limit shows none.

import { test as base, expect, type Page } from "@playwright/test";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { app, section, useBridgeApp } from "../support/sheetBench";
import { benchFolder, childrenWatch, logPageErrors, removeBenchFolder } from "../support/runBench";
import { reports } from "../support/reports";
import { SCREENS_DIR, chooseLanguage } from "../support/screens";
import { scaled } from "../support/timeScale";
import type { Language } from "../support/frameNames";

const PHASES = `def quick(measurements):
    measurements['volts'] = 3.3


def bounds(measurements):
    for key in ('both', 'lower', 'upper', 'neither'):
        measurements[key] = 3.3


def asked(measurements):
    pass
`;

// A procedure's head: its name, one worker, the slots and the unit section
// (serials the operator scans, or found automatically).
const SCANNED = "  serial_number:\n    pattern: ^SN\n  part_number:\n    default_value: PN-1\n";
const AUTOMATIC = "  auto_identify: true\n  serial_number:\n    default_value: SN-AUTO\n  part_number:\n    default_value: PN-AUTO\n";
const head = (name: string, unit: string, slots: string[]) =>
  `name: ${name}\nversion: "1.0.0"\nexecution:\n  workers: 1\n  slots:\n${slots.map((s) => `    - key: ${s}\n      name: ${s.toUpperCase()}\n`).join("")}unit:\n${unit}main:\n`;

const TWO_BAYS = `${head("Two Bays", SCANNED, ["slot_a", "slot_b"])}  - name: Measure
    key: measure
    python: phases:quick
`;

const CHOICES = `${head("Inspection", AUTOMATIC, ["slot_a"])}  - name: Inspect Board
    key: inspect
    python: phases:asked
    ui:
      components:
        - type: radio
          key: verdict
          label: Verdict
          required: true
          bind: measurement.verdict
          options:
            - { label: Looks good, value: pass }
            - { label: Defect found, value: defect }
        - type: select
          key: fixture
          label: Fixture
          required: true
          default_value: clamp
          bind: measurement.fixture
          options:
            - { label: Vice, value: vice }
            - { label: Clamp, value: clamp }
`;

const bounded = (name: string, key: string, lo: string, hi: string) =>
  `      - name: ${name}\n        key: ${key}\n        validators:\n          - { operator: "${lo}", expected_value: 3.2 }\n          - { operator: "${hi}", expected_value: 3.4 }\n`;
const LIMITS = `${head("Limits", AUTOMATIC, ["slot_a"])}  - name: Bounds
    key: bounds
    python: phases:bounds
    measurements:
${bounded("Both", "both", ">=", "<=")}${bounded("Lower", "lower", ">", "<=")}${bounded("Upper", "upper", ">=", "<")}${bounded("Neither", "neither", ">", "<")}  - name: Untimed
    key: untimed
    python: phases:quick
`;

useBridgeApp();
base.describe.configure({ timeout: scaled(240_000) });

type Bench = { dir: string; page: Page; open(yaml: string): Promise<string> };

const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use) => {
    const folder = benchFolder("station", { "phases.py": PHASES }, "station");
    const { dir } = folder;
    logPageErrors(page);
    const noneLeft = childrenWatch(app.pid!);
    await use({
      dir,
      page,
      async open(yaml) {
        const file = join(dir, "procedure.yaml");
        writeFileSync(file, yaml);
        await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
        await expect(page.getByTestId("studio-page").or(page.getByTestId("yaml-error"))).toBeVisible({ timeout: scaled(20_000) });
        if (await page.getByTestId("yaml-error").isVisible()) {
          console.log("DEBUG", await page.locator("body").innerText());
        }
        await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
        await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
        return file;
      },
    });
    // No worker or plug process of the test's runs is left.
    await noneLeft();
    removeBenchFolder(folder);
  },
});

const runEnded = (page: Page) => expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(150_000) });

// The serial of each slot's unit in the reports written since `from`.
const serialsBySlot = (dir: string, from: number) =>
  Object.fromEntries(reports(dir).slice(from).map((r) => [r.phases[0].slot_id, JSON.stringify(r).match(/"serial_number":"([^"]*)"/)?.[1]]));

// Types a serial into the form the row shows, as an operator at the station
// does (whatever tab is up), and continues.
async function scanSerial(page: Page, serial: string) {
  const row = page.getByTestId("phase-unit-input");
  await row.getByTestId("unit-field-serial_number").fill(serial);
  await row.getByTestId("unit-continue").click();
}

async function expectShownTab(page: Page, slot: string) {
  await expect(page.getByTestId(`unit-tab-${slot}`)).toHaveAttribute("aria-selected", "true", { timeout: scaled(120_000) });
  await expect(page.getByTestId(`unit-form-${slot}`)).toBeVisible();
}

test("two runs in a row on two bays: each identification opens on bay A and moves on, so every serial lands where it was scanned", async ({ bench }) => {
  const { page, dir } = bench;
  await bench.open(TWO_BAYS);
  for (const run of [1, 2]) {
    const from = reports(dir).length;
    await page.getByTestId("run-button").click();
    await expectShownTab(page, "slot_a");
    if (run === 2) {
      for (const language of ["fr", "de", "en"] as const) {
        await chooseLanguage(page, language);
        await page.getByTestId("phase-unit-input").screenshot({ path: `${SCREENS_DIR}station-unit-tabs-${language}.png` });
      }
    }
    await scanSerial(page, `SN-A${run}`);
    // Bay B is submitted last.
    await expectShownTab(page, "slot_b");
    await scanSerial(page, `SN-B${run}`);
    await runEnded(page);
    await expect.poll(() => reports(dir).length - from, { timeout: scaled(30_000) }).toBe(2);
    expect(serialsBySlot(dir, from)).toEqual({ slot_a: `SN-A${run}`, slot_b: `SN-B${run}` });
  }
});

test("a serial already scanned into the other bay is refused on its field, naming that bay, and the run waits for a new one", async ({ bench }) => {
  const { page, dir } = bench;
  await bench.open(TWO_BAYS);
  await page.getByTestId("run-button").click();
  await expectShownTab(page, "slot_a");
  await scanSerial(page, "SN-1");
  await expectShownTab(page, "slot_b");
  await scanSerial(page, "SN-1");
  await expect(page.getByTestId("unit-error-serial_number")).toHaveText("Serial Number SN-1 is already used in slot slot_a");
  // Nothing started: bay B is still asked for, no phase ran.
  await expect(page.getByTestId("unit-form-slot_b")).toBeVisible();
  await expect(page.locator('[data-testid="phase-row"][data-phase-key="measure"] [data-testid="outcome-badge"][data-state="pass"]')).toHaveCount(0);
  await scanSerial(page, "SN-2");
  await runEnded(page);
  await expect.poll(() => reports(dir).length, { timeout: scaled(30_000) }).toBe(2);
  expect(serialsBySlot(dir, 0)).toEqual({ slot_a: "SN-1", slot_b: "SN-2" });
});

test("a required radio starts with nothing chosen and Continue is refused until the operator chooses; the report holds that choice and the given default", async ({ bench }) => {
  const { page, dir } = bench;
  await bench.open(CHOICES);
  await page.getByTestId("run-button").click();
  const row = page.locator('[data-phase-key="inspect"]');
  const verdict = row.locator('[data-testid="prompt-component"][data-key="verdict"]');
  await expect(row.getByTestId("prompt-continue")).toBeVisible({ timeout: scaled(120_000) });
  await expect(verdict.getByRole("radio", { checked: true })).toHaveCount(0);
  await expect(row.locator('[data-testid="prompt-component"][data-key="fixture"]').getByRole("combobox")).toHaveText("Clamp");
  await row.getByTestId("prompt-continue").click();
  await expect(verdict.getByTestId("prompt-error")).toHaveText("Required");
  await expect(row.getByTestId("prompt-continue")).toBeVisible();
  await verdict.getByRole("radio", { name: "Defect found" }).click();
  await row.getByTestId("prompt-continue").click();
  await runEnded(page);
  await expect.poll(() => reports(dir).length, { timeout: scaled(30_000) }).toBe(1);
  const measured = reports(dir)[0]!.phases.find((p: any) => p.name === "Inspect Board").measurements;
  expect(measured).toEqual(
    expect.arrayContaining([
      expect.objectContaining({ name: "verdict", value: { String: "defect" } }),
      expect.objectContaining({ name: "fixture", value: { String: "clamp" } }),
    ]),
  );
});

test("a phase without a time limit shows none in its sheet, and a save writes none", async ({ bench }) => {
  const { page } = bench;
  const file = await bench.open(LIMITS);

  // The phase sheet of the phase without a limit: the field is empty, and a
  // save (after another edit) writes no limit.
  await page.getByRole("button", { name: "Configure Untimed", exact: true }).click();
  await expect(page.getByTestId("phase-sheet")).toBeVisible();
  await section(page, "Control Flow");
  await expect(page.getByTestId("phase-timeout-amount")).toHaveValue("");
  const description = page.getByTestId("phase-sheet").locator("textarea").first();
  await description.fill("No limit");
  await description.blur();
  await expect.poll(() => readFileSync(file, "utf8"), { timeout: scaled(10_000) }).toContain("No limit");
  expect(readFileSync(file, "utf8")).not.toContain("timeout");
  await page.keyboard.press("Escape");
  await expect(page.getByTestId("phase-sheet")).toHaveCount(0);
});

test("limits are drawn with each bound's own sign", async ({ bench }) => {
  const { page } = bench;
  await bench.open(LIMITS);
  await page.getByTestId("run-button").click();
  await runEnded(page);
  const row = page.locator('[data-testid="phase-row"][data-phase-key="bounds"]');
  if ((await row.getByTestId("phase-run-body").count()) === 0) await row.getByTestId("phase-chevron").click();
  // A chip's parts are drawn apart, without spaces between them.
  const chip = (key: string) => row.locator(`[data-testid="measurement-row"][data-key="${key}"] [data-testid="validator-chip"]`);
  const shapes: [string, string][] = [
    ["both", "3.2 <= x <= 3.4"],
    ["lower", "3.2 < x <= 3.4"],
    ["upper", "3.2 <= x < 3.4"],
    ["neither", "3.2 < x < 3.4"],
  ];
  for (const [key, text] of shapes) await expect(chip(key), key).toHaveText(text.replaceAll(" ", ""));
  for (const language of ["fr", "de", "en"] as const) {
    await chooseLanguage(page, language);
    if ((await row.getByTestId("phase-run-body").count()) === 0) await row.getByTestId("phase-chevron").click();
    await expect(chip("lower")).toBeVisible();
    await row.screenshot({ path: `${SCREENS_DIR}station-limits-${language}.png` });
  }
});

// ---- the studio in French and German -----------------------------------------

type Catalog = { [key: string]: string | Catalog };
const catalog = (language: Language): Map<string, string> => {
  const flat = new Map<string, string>();
  const walk = (node: Catalog, prefix: string) => {
    for (const [key, value] of Object.entries(node)) typeof value === "string" ? flat.set(prefix + key, value) : walk(value, `${prefix}${key}.`);
  };
  walk(JSON.parse(readFileSync(new URL(`../../src/i18n/messages/${language}.json`, import.meta.url), "utf8")), "");
  return flat;
};

// The English texts that have a translation in `language`: each as a
// whole-text pattern ("{label} is required" matches any label). Texts the
// language also uses (a "Description" that reads the same) and patterns
// with no word of their own are left out.
function englishLeftOvers(language: Language): RegExp[] {
  const en = catalog("en");
  const other = catalog(language);
  const used = new Set(other.values());
  const patterns: RegExp[] = [];
  for (const [key, text] of en) {
    if (other.get(key) === text || used.has(text)) continue;
    if (!/[A-Za-z]{3,}/.test(text.replace(/\{[^}]*\}/g, ""))) continue;
    const source = text
      .split(/\{[^}]*\}/)
      .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
      .join(".+");
    patterns.push(new RegExp(`^${source}$`));
  }
  return patterns;
}

// Every text the page shows: its visible text nodes and the placeholders,
// labels and titles of its elements.
const shownTexts = (page: Page) =>
  page.evaluate(() => {
    const out = new Set<string>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
      const el = walker.currentNode.parentElement;
      const text = walker.currentNode.textContent?.trim();
      if (!el || !text || el.closest("script, style")) continue;
      const style = getComputedStyle(el);
      if (style.display !== "none" && style.visibility !== "hidden") out.add(text);
    }
    for (const el of document.querySelectorAll("[placeholder], [aria-label], [title]")) {
      for (const name of ["placeholder", "aria-label", "title"]) {
        const value = el.getAttribute(name)?.trim();
        if (value) out.add(value);
      }
    }
    return [...out];
  });

// The procedure's own names and the system's texts are not the catalog's.
const DATA_TEXTS = new Set(["Looks good", "Defect found", "Vice", "Clamp", "Verdict", "Fixture"]);

test("the main screens in French and German show no English text that has a translation", async ({ bench }) => {
  const { page, dir } = bench;
  test.setTimeout(scaled(300_000));
  const leftovers: string[] = [];
  const checkIn = async (screen: string, show: () => Promise<void> = async () => {}, hide: () => Promise<void> = async () => {}) => {
    for (const language of ["fr", "de"] as const) {
      await chooseLanguage(page, language);
      await show();
      const patterns = englishLeftOvers(language);
      for (const text of await shownTexts(page)) {
        if (!DATA_TEXTS.has(text) && patterns.some((p) => p.test(text))) leftovers.push(`${screen} (${language}): ${text}`);
      }
      await hide();
    }
    await chooseLanguage(page, "en");
  };

  // A file that is no procedure: the header and the error panel.
  const broken = join(dir, "broken.yaml");
  writeFileSync(broken, "- just\n- a list\n");
  await page.goto(app.address(`/studio?procedure=${encodeURIComponent(broken)}`));
  await expect(page.getByTestId("yaml-error")).toBeVisible({ timeout: scaled(20_000) });
  await checkIn("invalid file");

  await page.goto(app.address("/"));
  await expect(page.getByTestId("template-grid")).toBeVisible({ timeout: scaled(20_000) });
  await checkIn("home");

  await bench.open(CHOICES.replace(AUTOMATIC, SCANNED).replace("          default_value: clamp\n", ""));
  await checkIn("studio");
  await checkIn(
    "phase sheet",
    async () => {
      // "Configure Inspect Board" in the language shown.
      await page.locator('[data-phase-key="inspect"] button[aria-label*="Inspect Board"]:not([data-testid]):not([role="switch"])').click();
      await expect(page.getByTestId("phase-sheet")).toBeVisible();
    },
    async () => {
      await page.keyboard.press("Escape");
      await expect(page.getByTestId("phase-sheet")).toHaveCount(0);
    },
  );

  // The unit and execution sheets, each opened by its pen button.
  for (const [screen, opener] of [
    ["unit sheet", "unit-row-edit"],
    ["execution sheet", "execution-configure"],
  ] as const) {
    await checkIn(
      screen,
      async () => {
        await page.getByTestId(opener).click();
        await expect(page.getByRole("dialog")).toBeVisible();
      },
      async () => {
        await page.keyboard.press("Escape");
        await expect(page.getByRole("dialog")).toHaveCount(0);
      },
    );
  }

  await page.getByTestId("run-button").click();
  await expect(page.getByTestId("unit-form-slot_a")).toBeVisible({ timeout: scaled(120_000) });
  await checkIn("unit form");
  await scanSerial(page, "SN-9");
  const row = page.locator('[data-phase-key="inspect"]');
  await expect(row.getByTestId("prompt-continue")).toBeVisible({ timeout: scaled(120_000) });
  await checkIn("operator prompt");
  await row.locator('[data-testid="prompt-component"][data-key="verdict"]').getByRole("radio", { name: "Looks good" }).click();
  await row.locator('[data-testid="prompt-component"][data-key="fixture"]').getByRole("combobox").click();
  await page.getByRole("option", { name: "Vice" }).click();
  await row.getByTestId("prompt-continue").click();
  await runEnded(page);
  await expect.poll(() => reports(dir).length, { timeout: scaled(30_000) }).toBe(1);
  await checkIn("finished run");

  expect(leftovers).toEqual([]);
});
