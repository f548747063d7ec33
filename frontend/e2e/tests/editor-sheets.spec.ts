// The editor sheets against the real application through its test bridge:
// every check reads the procedure file the application wrote.

import { test as base, expect, type Page } from "@playwright/test";
import { cpSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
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
