// The end of a test's procedure folder while the application goes on.

import { expect, type Page, type TestInfo } from "@playwright/test";
import { rmSync } from "node:fs";
import { workingIn } from "./processes";
import { scaled } from "./timeScale";

// Removes `root` once the application is done with it: the page leaves
// first (no later save or sync starts), then every process of the
// application that works in the folder has ended (uv making the
// procedure's environment, which takes long on a loaded machine), and a
// file the application itself still moves into place is retried.
export async function removeWhenIdle(page: Page, appPid: number | undefined, root: string, testInfo: TestInfo): Promise<void> {
  await page.goto("about:blank");
  testInfo.setTimeout(testInfo.timeout + scaled(120_000));
  await expect.poll(() => (appPid ? workingIn(appPid, root).map((p) => p.name) : []), { timeout: scaled(120_000) }).toEqual([]);
  rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}
