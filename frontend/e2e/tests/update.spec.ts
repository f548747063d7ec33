// The application's self-update against a fake update endpoint on
// 127.0.0.1 with releases signed by a throw-away key: the download with
// its toasts and menu item, a download without a length, an unreachable
// endpoint, a bad signature, a second check while the update is ready, and
// the restart, which installs into this test's own copy of the executable
// and runs it again. Screenshots of the states in en, fr and de.

import { test, expect, type Browser, type Page } from "@playwright/test";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { App, EXECUTABLE } from "../support/app";
import { ACCOUNT, type Language } from "../support/frameNames";
import { startUpdateServer, fileRequests, checkRequests, type UpdateServer } from "../support/updateServer";
import { scaled } from "../support/timeScale";

const OUT = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));

const TEXTS = {
  en: { downloading: "Downloading update...", item: /^Downloading \d+%$/, updated: "ZintRover updated", restart: "Restart", install: "Restart to install", header: "Restart to install v1.5.0" },
  fr: { downloading: "Téléchargement de la mise à jour...", item: /^Téléchargement \d+ %$/, updated: "ZintRover mis à jour", restart: "Redémarrer", install: "Redémarrer pour installer", header: "Redémarrer pour installer v1.5.0" },
  de: { downloading: "Update wird heruntergeladen...", item: /^Herunterladen \d+ %$/, updated: "ZintRover aktualisiert", restart: "Neu starten", install: "Neu starten zum Installieren", header: "Neu starten, um v1.5.0 zu installieren" },
} satisfies Record<Language, unknown>;

let dir: string;
let copy: string;
let payload: Buffer;
let server: UpdateServer;
let app: App;

test.describe.configure({ timeout: scaled(120_000) });

test.beforeAll(async () => {
  test.setTimeout(scaled(120_000));
  dir = mkdtempSync(join(tmpdir(), "zr-update-"));
  // The executable an install may replace is this test's own copy.
  copy = join(dir, "app", "zintrover-studio");
  mkdirSync(dirname(copy));
  execFileSync("strip", ["-o", copy, EXECUTABLE]);
  for (const beside of ["python", "binaries"]) {
    const target = join(dirname(EXECUTABLE), beside);
    if (existsSync(target)) symlinkSync(target, join(dirname(copy), beside));
  }
  // The release: the same program with a mark of its own at the end.
  payload = Buffer.concat([readFileSync(copy), Buffer.from(`\nzr-test-release-${randomUUID()}\n`)]);
  server = await startUpdateServer(dir);
  app = new App(copy, { ZINTROVER_TEST_UPDATE_ENDPOINT: server.endpoint, ZINTROVER_TEST_UPDATE_PUBKEY: server.pubkey });
  await app.start();
  // The application's own window checks 2 s after it has loaded, which on
  // a loaded machine can be well after the start: the tests count their
  // pages' checks only once that one is over.
  await expect.poll(() => checkRequests(server.log), { timeout: scaled(60_000) }).toBeGreaterThan(0);
});

test.afterAll(async () => {
  try {
    await app?.stop();
  } finally {
    app?.dispose();
    await server?.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test.beforeEach(() => {
  server.log.length = 0;
  server.pieces = 20;
  server.pauseMs = 100;
});

// A fresh page (every store anew) on a paused clock: the first check runs
// when the test lets 2 s pass. (The application's window is a page of its
// own, with its own checks on the real clock.)
async function openPage(browser: Browser): Promise<Page> {
  const page = await browser.newPage();
  await page.route("**/deployment.json", (route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ defaultDashboardUrl: app.origin }) }),
  );
  // Paused before the page exists: however long its loading takes, no 2 s
  // pass on the page's clock until the test runs them. The pause is a
  // minute past the installed time, so that however late the call reaches
  // the page, the clock has not run past it (a second was too little on a
  // loaded machine).
  const start = Date.now();
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 60_000);
  await page.goto(app.address("/"));
  await expect(page.getByTestId("app-header")).toBeVisible();
  return page;
}

// Lets the 2 s to the first check pass; from then on the page's clock runs
// on its own again (toasts, downloads).
async function runFirstCheck(page: Page) {
  await page.clock.runFor(2_000);
  await page.clock.resume();
}

async function openAccountMenu(page: Page, language: Language = "en") {
  await page.getByRole("button", { name: ACCOUNT[language], exact: true }).click();
  await expect(page.getByRole("menu")).toBeVisible();
}

const item = (page: Page) => page.getByTestId("update-menu-item");
const toastWith = (page: Page, text: string) => page.locator("[data-sonner-toast]").filter({ hasText: text });

test("with no newer release the item names the running version as the latest", async ({ browser }) => {
  server.mode = "none";
  const page = await openPage(browser);
  await openAccountMenu(page);
  await expect(item(page)).toHaveText("Check for updates");
  await runFirstCheck(page);
  await expect(item(page)).toHaveText(/^ZintRover v\d+\.\d+\.\d+ \(latest\)$/);
  await page.screenshot({ path: `${OUT}update-latest-en.png` });
  await expect(page.locator("[data-sonner-toast]")).toHaveCount(0);
  await page.close();
});

test("an unreachable endpoint ends with Check for updates and no toast", async ({ browser }) => {
  server.mode = "unreachable";
  const page = await openPage(browser);
  await openAccountMenu(page);
  await expect(item(page)).toHaveText("Check for updates");
  await runFirstCheck(page);
  await expect.poll(() => checkRequests(server.log)).toBe(1);
  await expect(item(page)).toHaveText("Check for updates");
  await page.waitForTimeout(500);
  await expect(item(page)).toHaveText("Check for updates");
  await expect(page.locator("[data-sonner-toast]")).toHaveCount(0);
  await page.close();
});

test("a release signed badly is not installed: ZintRover download failed", async ({ browser }) => {
  server.mode = "release";
  server.release = { version: "1.5.0", notes: "Faster", file: Buffer.alloc(4096, 1), signedFile: Buffer.alloc(4096, 2) };
  const page = await openPage(browser);
  await runFirstCheck(page);
  const failed = toastWith(page, "ZintRover download failed");
  await expect(failed).toBeVisible();
  await expect(failed.getByTestId("error-toast-description")).toContainText("the update was refused");
  await expect(toastWith(page, "Downloading update...")).toHaveCount(0);
  await openAccountMenu(page);
  await expect(item(page)).toHaveText("Check for updates");
  await page.screenshot({ path: `${OUT}update-bad-signature-en.png` });
  expect(readFileSync(copy).equals(payload)).toBe(false);
  await page.close();
});

test("a download without a length stays at 0% and shows Downloading ...%", async ({ browser }) => {
  server.mode = "release";
  server.release = { version: "1.5.0", notes: "Faster", file: payload.subarray(0, 2_000_000), noLength: true };
  server.pauseMs = 200;
  const page = await openPage(browser);
  await runFirstCheck(page);
  const loading = toastWith(page, "Downloading update...");
  await expect(loading).toContainText("0%");
  await openAccountMenu(page);
  await expect(item(page)).toHaveText("Downloading ...%");
  await expect(loading).toContainText("0%");
  await page.screenshot({ path: `${OUT}update-no-length-en.png` });
  await page.keyboard.press("Escape");
  await expect(toastWith(page, "ZintRover updated")).toBeVisible({ timeout: scaled(20_000) });
  await page.close();
});

test("available, downloading with percentages, ready; Restart installs into the copy and the page comes back", async ({ browser }) => {
  server.mode = "release";
  server.release = { version: "1.5.0", notes: "Faster", file: payload };
  let page: Page | null = null;
  for (const language of ["fr", "de", "en"] as const) {
    const texts = TEXTS[language];
    app.writeSettings(JSON.stringify({ i18n: language }));
    server.log.length = 0;
    await app.restart();
    // The application's own window checks (and downloads) 2 s after its
    // start too: the log counts the test's page only once that is over.
    await expect.poll(() => fileRequests(server.log), { timeout: scaled(20_000) }).toBeGreaterThan(0);
    await expect.poll(() => server.sending, { timeout: scaled(30_000) }).toBe(0);
    server.log.length = 0;
    page = await openPage(browser);
    await runFirstCheck(page);
    const loading = toastWith(page, texts.downloading);
    await expect(loading).toBeVisible();
    await expect(loading).toContainText(/\d+%/);
    await openAccountMenu(page, language);
    await expect(item(page)).toHaveText(texts.item);
    await page.screenshot({ path: `${OUT}update-downloading-${language}.png` });
    await page.keyboard.press("Escape");

    const ready = toastWith(page, texts.updated);
    await expect(ready).toBeVisible({ timeout: scaled(30_000) });
    await expect(ready.getByRole("button", { name: texts.restart, exact: true })).toBeVisible();
    await expect(page.getByRole("button", { name: texts.header })).toBeVisible();
    await openAccountMenu(page, language);
    await expect(item(page)).toHaveText(texts.install);
    await page.screenshot({ path: `${OUT}update-ready-${language}.png` });
    await page.keyboard.press("Escape");
    expect(fileRequests(server.log), server.log.join("\n")).toBe(1);
    if (language !== "en") await page.close();
  }
  page = page!;

  // A further tick offers the same release: nothing is fetched or shown again.
  await page.clock.runFor(300_000);
  await expect.poll(() => checkRequests(server.log)).toBe(2);
  await page.waitForTimeout(1_000);
  expect(fileRequests(server.log)).toBe(1);
  await expect(toastWith(page, "ZintRover updated")).toHaveCount(1);

  await toastWith(page, "ZintRover updated").getByRole("button", { name: "Restart" }).click();
  await expect.poll(() => readFileSync(copy).equals(payload), { timeout: scaled(20_000) }).toBe(true);
  await app.awaitBridge();
  await page.close();
  // The new image serves the page again at its new address.
  const back = await openPage(browser);
  await expect(back.getByRole("link", { name: "ZintRover Home" })).toBeVisible();
  await back.close();
});
