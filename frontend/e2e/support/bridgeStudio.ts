// Browser tests on the real application through its test bridge, with a
// procedure folder written by the test: one application per test file, a
// fresh folder per test, and every request that is not to the loopback
// bridge aborted (the page must work offline).

import { test as base, expect, type Page } from "@playwright/test";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { BridgeApp } from "./bridgeApp";
import { removeWhenIdle } from "./folders";
import { scaled } from "./timeScale";

export type Files = Record<string, string>;

export type Studio = {
  dir: string;
  file: string;
  page: Page;
  read(relative?: string): string;
  write(relative: string, text: string): void;
  open(files: Files, options?: { waitFor?: string }): Promise<void>;
  aborted: string[];
};

let app: BridgeApp;

export function useBridgeApp(): void {
  base.beforeAll(async () => {
    app = new BridgeApp();
    await app.start();
  });
  base.afterAll(async () => {
    await app?.stop();
  });
}

export const test = base.extend<{ studio: Studio }>({
  studio: async ({ page }, use, testInfo) => {
    const root = mkdtempSync(join(tmpdir(), "zr-code-"));
    const dir = join(root, "proc");
    const file = join(dir, "procedure.yaml");
    const aborted: string[] = [];
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === "127.0.0.1") return route.continue();
      aborted.push(url.toString());
      return route.abort();
    });
    page.on("pageerror", (e) => console.log("[pageerror]", e.message));
    const studio: Studio = {
      dir,
      file,
      page,
      aborted,
      read: (relative = "procedure.yaml") => readFileSync(join(dir, relative), "utf8"),
      write(relative, text) {
        mkdirSync(dirname(join(dir, relative)), { recursive: true });
        writeFileSync(join(dir, relative), text);
      },
      async open(files, options = {}) {
        for (const [relative, text] of Object.entries(files)) studio.write(relative, text);
        await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
        await expect(page.getByTestId(options.waitFor ?? "studio-page")).toBeVisible({ timeout: scaled(20_000) });
      },
    };
    await use(studio);
    await removeWhenIdle(page, app.pid, root, testInfo);
  },
});

export { expect };

// Where browser tests leave their screenshots.
export const SCREENS = new URL("../.artifacts/screens/", import.meta.url).pathname;
