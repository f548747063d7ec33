// The frame: the not-found view, the error page, the error toast and the
// offline banner.

import { test, expect, useFreshApp, closedPortUrl } from "../support/fixtures";
import { openTestBuild } from "../support/testPage";

useFreshApp();

test.beforeEach(({ zr }) => {
  zr.deployment = { defaultDashboardUrl: zr.app.origin };
});

test("an unknown address shows the 404 view inside the frame", async ({ zr }) => {
  const page = await zr.open("/no/such/page");
  await expect(page.getByRole("heading", { name: "404" })).toBeVisible();
  await expect(page.getByText("This page could not be found.")).toBeVisible();
  await expect(page).toHaveTitle("404: This page could not be found.");
  await expect(page.getByRole("link", { name: "ZintRover Home" })).toBeVisible();
  await page.getByRole("link", { name: "ZintRover Home" }).click();
  await expect(page).toHaveTitle("ZintRover");
});

test("the page's own file name is the home route", async ({ zr }) => {
  const page = await zr.open("/index.html");
  await expect(page.getByRole("heading", { name: "ZintRover Studio" })).toBeVisible();
  await expect(page).toHaveURL(/\/(\?.*)?$/);
});

test("the home screen loads none of the studio's, the palette's or the sheets' code; each is fetched when first wanted", async ({ zr }) => {
  const page = await zr.open("/");
  await expect(page.getByTestId("home-page")).toBeVisible();
  const fetched = async () =>
    (await page.evaluate(() => performance.getEntriesByType("resource").map((r) => new URL(r.name).pathname)))
      .map((path) => /\/assets\/(StudioPage|ExecutionBar|PaletteMenu|CodeEditorSheet|EditorSettingsSheet|ConnectAccountSheet|AutoUploadListener|trpcClient)-/.exec(path)?.[1])
      .filter((name) => name !== undefined)
      .sort();
  expect(await fetched()).toEqual([]);
  await page.keyboard.press("Control+K");
  await expect(page.getByTestId("command-palette")).toBeVisible();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Account" }).click();
  await page.getByRole("menuitem", { name: "Connect Account" }).click();
  await expect(page.getByRole("dialog")).toBeVisible();
  expect(await fetched()).toEqual(["ConnectAccountSheet", "PaletteMenu"]);
  // A page that starts on the studio's address fetches the studio's code.
  await page.goto(zr.app.address("/studio?procedure=/no/such/procedure.yaml"));
  await expect.poll(fetched).toEqual(["ExecutionBar", "StudioPage"]);
});

test("a render error replaces the document with the error page", async ({ zr, context }) => {
  // Reading the banner's flag fails: the error escapes rendering.
  await context.addInitScript(() => {
    const getItem = Storage.prototype.getItem;
    Storage.prototype.getItem = function (key: string) {
      if (key === "offline-banner-dismissed") throw new Error("storage broken");
      return getItem.call(this, key);
    };
  });
  const page = await zr.newPage();
  await page.goto(zr.app.address("/"));
  await expect(page.getByRole("heading", { name: "[ERROR] Application Error" })).toBeVisible();
  await expect(page.getByText("Our team has received a report of the issue and will publish a fix soon. Sorry about that!")).toBeVisible();
  await expect(page.getByRole("button", { name: "Reload" })).toBeVisible();
  await expect(page.getByTestId("app-header")).toHaveCount(0);
});

test.describe("error toast", () => {
  test.use({ permissions: ["clipboard-read", "clipboard-write"] });

  test("shows 100 characters whole, cuts 101 with a button that expands it, and copies", async ({ zr }) => {
    // The test build raises toasts the frame has no button for.
    const page = await openTestBuild(zr);
    const exact = "a".repeat(100);
    const long = "b".repeat(100) + "c";
    await page.evaluate((d) => window.__zrErrorToast("Exactly", { description: d, id: "one" }), exact);
    const first = page.locator("[data-sonner-toast]").filter({ hasText: "Exactly" });
    await expect(first.getByTestId("error-toast-description")).toHaveText(exact);
    await expect(first.getByRole("button", { name: "..." })).toHaveCount(0);

    await page.evaluate((d) => window.__zrErrorToast("Too long", { description: d, id: "two" }), long);
    const second = page.locator("[data-sonner-toast]").filter({ hasText: "Too long" });
    await expect(second.getByTestId("error-toast-description")).toHaveText("b".repeat(100) + "...");
    await second.getByRole("button", { name: "..." }).click();
    await expect(second.getByTestId("error-toast-description")).toHaveText(long + "Show less");
    await second.getByRole("button", { name: "Show less" }).click();
    await expect(second.getByRole("button", { name: "..." })).toBeVisible();

    await second.getByRole("button", { name: "Copy" }).click();
    await expect(page.getByText("Copied to clipboard")).toBeVisible();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(`Too long\n${long}`);
  });
});

test.describe("offline banner", () => {
  test("shows within one ping of an unreachable dashboard and again after dismiss, online, offline", async ({ zr, context }) => {
    zr.deployment = { defaultDashboardUrl: await closedPortUrl() };
    const message = "You're working offline. Local features available: run procedures, view local runs. Sync will resume when connected.";
    const pageA = await zr.newPage();
    await pageA.clock.install();
    await pageA.goto(zr.app.address("/"));
    await expect(pageA.getByTestId("app-header")).toBeVisible();
    await pageA.clock.runFor(30_000);
    const banner = pageA.getByRole("alert").filter({ hasText: message });
    await expect(banner).toBeVisible();

    await banner.getByRole("button", { name: "Dismiss" }).click();
    await expect(banner).toHaveCount(0);
    expect(await pageA.evaluate(() => localStorage.getItem("offline-banner-dismissed"))).toBe("true");

    await context.setOffline(true);
    await context.setOffline(false);
    await expect.poll(() => pageA.evaluate(() => localStorage.getItem("offline-banner-dismissed"))).toBeNull();
    await context.setOffline(true);
    await expect(banner).toBeVisible();
    await context.setOffline(false);
  });

  test("stays hidden for a reachable dashboard", async ({ zr }) => {
    const page = await zr.open();
    await page.waitForTimeout(500);
    await expect(page.getByRole("alert")).toHaveCount(0);
  });
});
