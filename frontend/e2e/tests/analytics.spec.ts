// Product analytics against a sink on 127.0.0.1 that decodes what it gets,
// on the real application: nothing sent and no analytics code loaded
// without a configuration; with one, a page view per route change without
// the procedure's path, exceptions for an unhandled rejection and an
// uncaught error, and the signed-in user identified (a user without an
// organisation without its fields); signing out sends nothing.

import type { Page } from "@playwright/test";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test, expect, useFreshApp, type AppFixture } from "../support/fixtures";
import { useTestBuild } from "../support/testBuild";
import { asTheWindow, startAnalyticsSink, type AnalyticsSink } from "../support/analyticsSink";
import { startFakeDashboard, USER_KEY, type FakeDashboard } from "../support/fakeDashboard";
import { scaled } from "../support/timeScale";

useFreshApp();

const DIST = fileURLToPath(new URL("../../dist-e2e", import.meta.url));
// A procedure whose folder name must not reach the service.
let folder = "";
const procedure = () => join(folder, "board-7", "procedure.yaml");
const studio = () => `/studio?procedure=${encodeURIComponent(procedure())}`;
// Text found only in the analytics client's own code.
const CLIENT_MARK = "__PosthogExtensions__";

let sink: AnalyticsSink;
let fake: FakeDashboard;

test.beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), "zr-analytics-"));
  mkdirSync(join(folder, "board-7", "phases"), { recursive: true });
  writeFileSync(procedure(), "name: Board 7\nversion: 1.0.0\nmain:\n  - name: Power\n    key: power\n    python: phases.power:measure\n");
  writeFileSync(join(folder, "board-7", "phases", "power.py"), "def measure():\n    return None\n");
  sink = await startAnalyticsSink();
  fake = await startFakeDashboard();
});
test.afterAll(async () => {
  await sink?.close();
  await fake?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});
test.beforeEach(() => {
  sink.requests.length = 0;
  sink.events.length = 0;
});

const configured = (zr: AppFixture) => ({ defaultDashboardUrl: fake.url, analyticsKey: "phc_TestKeyForTheBrowserTestsOnly0123456789abcdefg", analyticsHost: sink.url });

// The test build at `path` over the bridge, with `deployment`; the scripts
// the page asked for are listed in `scripts`.
async function openWith(zr: AppFixture, deployment: Record<string, unknown>, path = "/"): Promise<{ page: Page; scripts: string[] }> {
  zr.deployment = { defaultDashboardUrl: zr.app.origin };
  const page = await zr.newPage();
  await asTheWindow(page);
  await page.goto(zr.app.address("/"));
  await useTestBuild(page, zr.app.origin);
  zr.deployment = deployment;
  const scripts: string[] = [];
  page.on("request", (r) => r.resourceType() === "script" && scripts.push(new URL(r.url()).pathname));
  await page.goto(zr.app.origin + path);
  await expect(page.getByTestId("app-header")).toBeVisible();
  return { page, scripts };
}

const pageViews = () => sink.named("$pageview");
const exceptionsText = () => JSON.stringify(sink.named("$exception"));

test("unconfigured, the sink gets nothing and no analytics code loads", async ({ zr }) => {
  // The client is a chunk of its own; the page's entry does not carry it.
  const assets = readdirSync(join(DIST, "assets")).filter((f) => f.endsWith(".js"));
  const carrying = assets.filter((f) => readFileSync(join(DIST, "assets", f), "utf8").includes(CLIENT_MARK));
  const entry = readFileSync(join(DIST, "index.html"), "utf8").match(/assets\/(index-[^"]+\.js)/)![1];
  expect(carrying.length).toBeGreaterThan(0);
  expect(carrying).not.toContain(entry);

  const { page, scripts } = await openWith(zr, { defaultDashboardUrl: zr.app.origin }, studio());
  await page.getByRole("link", { name: "ZintRover Home" }).click();
  await expect(page.getByRole("heading", { name: "ZintRover Studio" })).toBeVisible();
  await page.evaluate(() => void Promise.reject(new Error("zr-unconfigured-probe")));
  await page.waitForTimeout(1_500);
  expect(scripts.filter((s) => carrying.some((c) => s.endsWith(c)))).toEqual([]);
  expect(sink.requests).toEqual([]);
  await page.close();
});

test("configured: one page view per route change without the procedure path, and exceptions", async ({ zr }) => {
  const { page, scripts } = await openWith(zr, configured(zr), studio());
  await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });
  await expect.poll(() => pageViews().length, { timeout: scaled(15_000) }).toBe(1);
  expect(scripts.some((s) => s.includes("module.full.no-external"))).toBe(true);
  await page.getByRole("link", { name: "ZintRover Home" }).click();
  await expect(page.getByRole("heading", { name: "ZintRover Studio" })).toBeVisible();
  await expect.poll(() => pageViews().length, { timeout: scaled(15_000) }).toBe(2);
  expect(pageViews().map((e) => new URL(e.properties.$current_url).pathname)).toEqual(["/studio", "/"]);
  expect(JSON.stringify(sink.events)).not.toContain("board-7");
  expect(JSON.stringify(sink.events)).not.toContain(encodeURIComponent(procedure()));

  await page.evaluate(() => {
    void Promise.reject(new Error("zr-rejection-probe"));
    setTimeout(() => {
      throw new Error("zr-thrown-probe");
    }, 0);
  });
  await expect.poll(exceptionsText, { timeout: scaled(15_000) }).toContain("zr-rejection-probe");
  await expect.poll(exceptionsText, { timeout: scaled(15_000) }).toContain("zr-thrown-probe");
  expect(sink.unreadable).toEqual([]);
  // Nothing but the route changes made page views.
  expect(pageViews().length).toBe(2);
  await page.close();
});

test("the user found by each lookup is identified, without organisation fields when there is none; signing out sends nothing", async ({ zr }) => {
  fake.user = { id: "user-9", email: "solo@example.com", name: "Solo Tester", image: null, organization: null as never };
  const { page } = await openWith(zr, configured(zr));
  await page.waitForFunction(() => typeof window.__zrCredentials === "object");
  await page.evaluate(([key, url]) => window.__zrCredentials.saveCredentials(key, url), [USER_KEY, fake.url] as const);
  // A fresh page looks the stored user up at start.
  await page.reload();
  await expect(page.getByTestId("avatar-initials")).toHaveText("SO");
  await expect.poll(() => sink.named("$identify").length, { timeout: scaled(15_000) }).toBe(1);
  const identified = sink.named("$identify")[0];
  expect(identified.properties.distinct_id ?? identified.distinct_id).toBe("user-9");
  expect(identified.$set).toEqual({ email: "solo@example.com", name: "Solo Tester", auth_type: "user" });

  const before = sink.events.length;
  await page.getByRole("button", { name: "Account", exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign Out" }).click();
  await expect(page.getByTestId("avatar-initials")).toHaveCount(0);
  await page.waitForTimeout(4_000);
  expect(sink.events.slice(before).filter((e) => e.event === "$identify" || e.event.includes("reset"))).toEqual([]);
  await page.close();
});
