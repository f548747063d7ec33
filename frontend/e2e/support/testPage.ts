// A page of the test build over the real bridge (the first visit, with the
// token in its address, leaves it in the tab's session storage; then the
// test build is served in place of the embedded one).

import { expect, type Page } from "@playwright/test";
import type { AppFixture } from "./fixtures";
import { useTestBuild } from "./testBuild";

export async function openTestBuild(zr: AppFixture): Promise<Page> {
  const page = await zr.newPage();
  await page.goto(zr.app.address("/"));
  await useTestBuild(page, zr.app.origin);
  await page.goto(zr.app.origin + "/");
  await expect(page.getByTestId("app-header")).toBeVisible();
  await page.waitForFunction(() => typeof window.__zrShellPlugins === "object");
  return page;
}

// Queues answers for the next dialogs, through the bridge.
export async function scriptDialogAnswers(page: Page, answers: unknown[]): Promise<void> {
  await page.evaluate((a) => window.__zrShellPlugins.invoke("bridge:dialog_answers", { answers: a }), answers);
}
