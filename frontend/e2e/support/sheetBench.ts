// The editor sheets' browser tests: the real application through its test
// bridge (one per test file), and per test a fresh copy of the fixture
// procedure opened in the studio.

import { test as base, expect, type Page } from "@playwright/test";
import { cpSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { BridgeApp } from "./bridgeApp";
import { removeWhenIdle } from "./folders";
import { scaled } from "./timeScale";

const FIXTURE = fileURLToPath(new URL("../bridge/fixture", import.meta.url));
const NEIGHBOUR = fileURLToPath(new URL("../bridge/neighbour", import.meta.url));

export let app: BridgeApp;
// Called at the top of each test file: the application for that file.
export function useBridgeApp(): void {
  base.beforeAll(async () => {
    app = new BridgeApp();
    await app.start();
  });
  base.afterAll(async () => {
    await app?.stop();
  });
}

export type Bench = { dir: string; file: string; page: Page; read(): string };

export const test = base.extend<{ bench: Bench }>({
  bench: async ({ page }, use, testInfo) => {
    const root = mkdtempSync(join(tmpdir(), "zr-sheets-"));
    const dir = join(root, "bench");
    cpSync(FIXTURE, dir, { recursive: true });
    cpSync(NEIGHBOUR, join(root, "neighbour"), { recursive: true });
    const file = join(dir, "procedure.yaml");
    page.on("pageerror", (e) => console.log("[pageerror]", e.message));
    await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
    await use({ dir, file, page, read: () => readFileSync(file, "utf8") });
    await removeWhenIdle(page, app.pid, root, testInfo);
  },
});

// Waits until the file holds what the check wants (the auto-save writes
// about a second after an edit).
export async function saved(bench: Bench, check: (yaml: string) => boolean, what: string): Promise<string> {
  await expect.poll(() => check(bench.read()), { message: what, timeout: scaled(10_000) }).toBe(true);
  return bench.read();
}


export async function openPhase(page: Page, name: string) {
  await page.getByRole("button", { name: `Configure ${name}`, exact: true }).click();
  await expect(page.getByTestId("phase-sheet")).toBeVisible();
}

export async function closeSheet(page: Page) {
  await page.keyboard.press("Escape");
  await expect(page.getByRole("dialog")).toHaveCount(0);
}

export async function section(page: Page, title: string) {
  const head = page.getByRole("dialog").getByRole("button", { name: title, exact: false }).filter({ hasText: title }).first();
  if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
}

export { expect };
