// The linked dashboard procedure, signed in to the fake dashboard on the real
// back end: the procedure header names it with a button to its dashboard
// page, the procedure sheet shows it with that link and the unlink action;
// and a long failure toast stays inside the window. Screenshots in each
// language and theme.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import YAML from "yaml";
import { test, expect, useRealBackEnd } from "../support/realBackEnd";
import { startFakeDashboard } from "../support/fakeDashboard";
import { signInManually } from "../support/reports";
import { chooseLanguage, SCREENS_DIR as OUT } from "../support/screens";
import { scaled } from "../support/timeScale";

useRealBackEnd();

const RUN = { en: "Run", fr: "Exécuter", de: "Ausführen" } as const;

async function setTheme(page: Page, theme: "light" | "dark") {
  await page.evaluate((t) => localStorage.setItem("theme", t), theme);
  await page.reload();
  await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
}

test("signed in: the header names the linked procedure and opens its page; the sheet shows it with its link and unlink", async ({ app }) => {
  const fake = await startFakeDashboard();
  try {
    const dir = join(app.home, "linked");
    mkdirSync(dir, { recursive: true });
    const file = join(dir, "procedure.yaml");
    writeFileSync(file, "id: proc-1\nname: Linked Bench\nversion: 1.0.0\nmain:\n  - key: p0\n    name: Phase 0\n");
    // The shell's opening command is answered here, so nothing starts on the machine.
    const opened: string[] = [];
    await app.context.routeWebSocket(/\/ws(\?|$)/, (socket) => {
      const server = socket.connectToServer();
      socket.onMessage((text) => {
        const message = JSON.parse(String(text));
        if (message.cmd === "plugin:shell|open") {
          opened.push(message.args.path);
          socket.send(JSON.stringify({ id: message.id, ok: null }));
        } else server.send(text);
      });
      server.onMessage((text) => socket.send(text));
    });
    const page = await app.start(`/studio?procedure=${encodeURIComponent(file)}`);
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
    // Signed out the header can only show the id.
    await expect(page.getByTestId("procedure-header")).toContainText("proc-1");
    await page.getByTestId("header-reports").click();
    await signInManually(page, fake.url);
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);

    const name = page.getByTestId("linked-procedure-name");
    await expect(name).toHaveText("Board bring-up");
    await name.click();
    await expect.poll(() => opened).toEqual([`${fake.url}/acme/procedures/proc-1`]);

    await page.getByTestId("procedure-configure").click();
    await page.getByRole("dialog").getByRole("button", { name: /Dashboard Link/ }).click();
    const item = page.getByRole("dialog").getByTestId("linked-procedure-item");
    await expect(item).toContainText("Board bring-up");
    await item.getByTestId("linked-procedure-open").click();
    await expect.poll(() => opened.length).toBe(2);
    for (const theme of ["light", "dark"] as const) {
      for (const language of ["en", "fr", "de"] as const) {
        await page.keyboard.press("Escape");
        await setTheme(page, theme);
        await chooseLanguage(page, language);
        await expect(page.getByTestId("run-button")).toHaveText(RUN[language]);
        await expect(page.getByTestId("linked-procedure-name")).toHaveText("Board bring-up");
        await page.screenshot({ path: `${OUT}linked-header-${theme}-${language}.png` });
        await page.getByTestId("procedure-configure").click();
        await page.getByRole("dialog").locator("section > [role=button]").nth(1).click();
        await expect(page.getByRole("dialog").getByTestId("linked-procedure-item")).toContainText("Board bring-up");
        await page.waitForTimeout(400); // the sheet's entry animation
        await page.screenshot({ path: `${OUT}linked-sheet-${theme}-${language}.png` });
      }
    }
    await page.keyboard.press("Escape");
    await chooseLanguage(page, "en");
    await page.getByTestId("procedure-configure").click();
    await page.getByRole("dialog").getByRole("button", { name: /Dashboard Link/ }).click();
    await item.getByTestId("linked-procedure-unlink").click();
    await page.keyboard.press("Escape");
    await expect.poll(() => YAML.parse(readFileSync(file, "utf8")).id ?? null, { timeout: scaled(10_000) }).toBeNull();
  } finally {
    await fake.close();
  }
});

test("a long failure toast stays inside the window", async ({ app }) => {
  const host = app.codeHost;
  host.mode = "broken";
  try {
    const page = await app.start();
    await app.dialogAnswers(page, [join(app.home, "Documents", "toast")]);
    await page.getByTestId("template-helloWorld").click();
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Failed to create project" });
    await expect(toast).toBeVisible();
    await page.waitForTimeout(600); // the toast's entry animation
    const box = (await toast.boundingBox())!;
    const viewport = page.viewportSize()!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(viewport.height);
    await page.screenshot({ path: `${OUT}toast-template-failure-light-en.png` });
  } finally {
    host.mode = "ok";
  }
});
