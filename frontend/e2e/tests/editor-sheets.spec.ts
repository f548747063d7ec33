// The editor sheets against the real application through its test bridge:
// every check reads the procedure file the application wrote.

import { test as base, expect, type Page } from "@playwright/test";
import { cpSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import YAML from "yaml";
import { BridgeApp } from "../support/bridgeApp";

const FIXTURE = fileURLToPath(new URL("../bridge/fixture", import.meta.url));
const NEIGHBOUR = fileURLToPath(new URL("../bridge/neighbour", import.meta.url));

let app: BridgeApp;
base.beforeAll(async () => {
  app = new BridgeApp();
  await app.start();
});
base.afterAll(async () => {
  await app?.stop();
});

type Bench = { dir: string; file: string; page: Page; read(): string };

const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use) => {
    const root = mkdtempSync(join(tmpdir(), "zr-sheets-"));
    const dir = join(root, "bench");
    cpSync(FIXTURE, dir, { recursive: true });
    cpSync(NEIGHBOUR, join(root, "neighbour"), { recursive: true });
    const file = join(dir, "procedure.yaml");
    page.on("console", (m) => m.type() === "error" && console.log("[page]", m.text()));
    page.on("pageerror", (e) => console.log("[pageerror]", e.message));
    await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: 20_000 });
    await use({ dir, file, page, read: () => readFileSync(file, "utf8") });
    rmSync(root, { recursive: true, force: true });
  },
});

// Waits until the file holds what the check wants (the auto-save writes
// about a second after an edit).
async function saved(bench: Bench, check: (yaml: string) => boolean, what: string): Promise<string> {
  await expect.poll(() => check(bench.read()), { message: what, timeout: 10_000 }).toBe(true);
  return bench.read();
}

test("the studio opens the fixture", async ({ bench }) => {
  await expect(bench.page.getByTestId("procedure-header")).toContainText("Sheet Bench");
  await expect(bench.page.getByTestId("procedure-version-shown")).toHaveText("v1.9.9");
});

const doc = (bench: Bench) => YAML.parse(bench.read());
const phase = (bench: Bench, key: string) => [...(doc(bench).setup ?? []), ...(doc(bench).main ?? [])].find((p: { key?: string }) => p.key === key);

async function openPhase(page: Page, name: string) {
  await page.getByRole("button", { name: `Configure ${name}`, exact: true }).click();
  await expect(page.getByTestId("phase-sheet")).toBeVisible();
}

async function closeSheet(page: Page) {
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
}

async function section(page: Page, title: string) {
  const head = page.getByRole("dialog").getByRole("button", { name: title, exact: false }).filter({ hasText: title }).first();
  if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
}

test.describe("procedure sheet", () => {
  test("the version menu raises three-number versions and leaves others", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("procedure-configure").click();
    const field = page.getByTestId("procedure-version");
    const bump = async (from: string, part: "Patch" | "Minor" | "Major") => {
      await field.fill(from);
      await page.getByTestId("version-bump").click();
      await page.getByRole("menuitem", { name: part, exact: true }).click();
      return field.inputValue();
    };
    expect([await bump("1.9.9", "Patch"), await bump("1.9.9", "Minor"), await bump("1.9.9", "Major")]).toEqual(["1.9.10", "1.10.0", "2.0.0"]);
    expect([await bump("1.0", "Patch"), await bump("v1.2.3", "Major")]).toEqual(["1.0", "v1.2.3"]);
    expect([await bump("", "Patch"), await bump("", "Minor"), await bump("", "Major")]).toEqual(["0.0.1", "0.1.0", "1.0.0"]);
    await bump("1.9.9", "Minor");
    await closeSheet(page);
    await expect(page.getByText("Procedure configuration saved")).toBeVisible();
    await saved(bench, (y) => YAML.parse(y).version === "1.10.0", "version 1.10.0 saved");
  });

  test("unlinking leaves the id out", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("procedure-configure").click();
    await section(page, "Dashboard Link");
    await expect(page.getByTestId("linked-procedure")).toHaveText("dash-123");
    await page.getByTestId("unlink-procedure").click();
    await closeSheet(page);
    const y = await saved(bench, (text) => !/^id:/m.test(text), "id removed");
    expect(YAML.parse(y).name).toBe("Sheet Bench");
  });

  test("an outside edit made while the sheet is open survives its closing", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("procedure-configure").click();
    await page.getByTestId("procedure-name-field").fill("Renamed Bench");
    writeFileSync(bench.file, bench.read().replace("description: Fixture of the editor sheets", "description: Edited outside"));
    await expect(page.getByTestId("procedure-header")).toContainText("Edited outside", { timeout: 10_000 });
    await closeSheet(page);
    const y = await saved(bench, (text) => YAML.parse(text).name === "Renamed Bench", "name saved");
    expect(YAML.parse(y).description).toBe("Edited outside");
  });
});

test.describe("execution sheet", () => {
  test("slot names are cleaned and workers kept within 1 to 99", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("execution-configure").click();
    const workers = page.getByTestId("workers");
    await workers.fill("150");
    await expect(workers).toHaveValue("99");
    await expect(page.getByTestId("workers-plus")).toBeDisabled();
    await workers.fill("0");
    await expect(workers).toHaveValue("1");
    await expect(page.getByTestId("workers-minus")).toBeDisabled();
    await page.getByTestId("workers-plus").click();
    await page.getByTestId("slot-name-0").fill("bay 1/left");
    await expect(page.getByTestId("slot-name-0")).toHaveValue("bay_1left");
    await closeSheet(page);
    await expect(page.getByText("Execution configuration saved")).toBeVisible();
    const y = await saved(bench, (text) => YAML.parse(text).execution?.workers === 2, "workers saved");
    expect(YAML.parse(y).execution.slots[0].name).toBe("bay_1left");
    await expect(page.getByTestId("summary-workers")).toHaveText("2");
  });

  test("closed unchanged it writes nothing and says nothing", async ({ bench }) => {
    const { page } = bench;
    const before = statSync(bench.file).mtimeMs;
    await page.getByTestId("execution-configure").click();
    await closeSheet(page);
    await page.waitForTimeout(2000);
    expect(statSync(bench.file).mtimeMs).toBe(before);
    await expect(page.getByText("Execution configuration saved")).toHaveCount(0);
  });
});

test.describe("phase sheet", () => {
  test("a changed key then a changed name are both saved", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase C");
    await page.getByTestId("phase-key").fill("c2");
    await page.getByTestId("phase-name").click();
    await page.getByTestId("phase-name").fill("Phase C2");
    await page.getByTestId("phase-key").click();
    await saved(bench, () => phase(bench, "c2")?.name === "Phase C2", "key and name saved");
  });

  test("a key with a space keeps the focus and is not written", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase C");
    await page.getByTestId("phase-key").fill("bad key");
    await page.getByTestId("phase-name").click();
    await expect(page.getByText("Only letters, digits, and underscores are allowed.")).toBeVisible();
    await expect(page.getByTestId("phase-key")).toBeFocused();
    await page.getByTestId("phase-key").fill("c");
    await closeSheet(page);
    await page.waitForTimeout(1500);
    expect(phase(bench, "c")).toBeTruthy();
  });

  test("a phase depending on the edited one is offered as circular; a main phase has no scope", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase A");
    await section(page, "Control Flow");
    await expect(page.getByRole("dialog").getByText("Scope", { exact: true })).toHaveCount(0);
    await page.getByTestId("dependencies").click();
    await expect(page.getByTestId("dependency-b")).toContainText("(circular)");
    await expect(page.getByTestId("dependency-b")).toBeDisabled();
    await expect(page.getByTestId("dependency-c")).toBeEnabled();
    await page.getByTestId("dependency-c").click();
    await page.keyboard.press("Escape");
    await saved(bench, () => JSON.stringify(phase(bench, "a")?.depends_on) === '["c"]', "dependency saved");
  });

  test("durations show in their largest unit; a delay alone writes limit 3", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase C");
    await section(page, "Control Flow");
    await expect(page.getByTestId("phase-timeout-unit")).toHaveText("m");
    await expect(page.getByTestId("phase-timeout-amount")).toHaveValue("1");
    for (const [ms, amount, unit] of [
      ["90000", "90", "s"],
      ["7200000", "2", "h"],
      ["1500", "1500", "ms"],
    ]) {
      await page.getByTestId("phase-timeout-unit").click();
      await page.getByRole("menuitem", { name: /milliseconds/ }).click();
      await page.getByTestId("phase-timeout-amount").fill(ms);
      await page.getByTestId("phase-name").click();
      await closeSheet(page);
      await saved(bench, () => durationMs(phase(bench, "c")?.timeout) === Number(ms), `timeout ${ms}`);
      await openPhase(page, "Phase C");
      await section(page, "Control Flow");
      await expect(page.getByTestId("phase-timeout-amount")).toHaveValue(amount);
      await expect(page.getByTestId("phase-timeout-unit")).toHaveText(unit);
    }
    await page.getByTestId("retry-delay-amount").fill("2");
    await page.getByTestId("phase-name").click();
    await saved(bench, () => phase(bench, "c")?.retry?.limit === 3 && durationMs(phase(bench, "c")?.retry?.delay) === 2000, "retry saved");
  });
});

// A duration as the file writes it: milliseconds, or numbers with units
// ("1m30s").
function durationMs(value: unknown): number | null {
  if (typeof value === "number") return value;
  const text = String(value ?? "");
  const parts = [...text.matchAll(/(\d+(?:\.\d+)?)(ms|h|m|s)/g)];
  if (parts.length === 0 || parts.map((p) => p[0]).join("") !== text) return null;
  const unit = { ms: 1, s: 1000, m: 60_000, h: 3_600_000 } as const;
  return parts.reduce((sum, p) => sum + Number(p[1]) * unit[p[2] as keyof typeof unit], 0);
}
