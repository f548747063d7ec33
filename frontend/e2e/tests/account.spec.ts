// Signing in to the dashboard, against the fake dashboard on 127.0.0.1 and
// the real application: the manual and the browser sign-in, what is stored
// and what is sent, the client's requests as the fake received them, the
// template token, and the account sheet's screens.

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { webcrypto } from "node:crypto";
import type { Page } from "@playwright/test";
import { test, expect, useFreshApp, closedPortUrl, type AppFixture } from "../support/fixtures";
import { EXECUTABLE, type App } from "../support/app";
import { openTestBuild } from "../support/testPage";
import { bridgeInvoke } from "../support/bridgeInvoke";
import { ACCOUNT, type Language } from "../support/frameNames";
import { startFakeDashboard, STATION_KEY, USER_KEY, type FakeDashboard } from "../support/fakeDashboard";
import { startFakeCodeHost, type FakeCodeHost } from "../support/codeHost";
import { scaled } from "../support/timeScale";

useFreshApp();

const OUT = fileURLToPath(new URL("../.artifacts/screens/", import.meta.url));
const DIST = fileURLToPath(new URL("../../dist", import.meta.url));

let fake: FakeDashboard;
let codeHost: FakeCodeHost;
let consoleLines: string[] = [];

test.beforeAll(async () => {
  fake = await startFakeDashboard();
  codeHost = await startFakeCodeHost();
});
test.afterAll(async () => {
  await fake?.close();
  await codeHost?.close();
});

test.beforeEach(async ({ zr }) => {
  fake.requests.length = 0;
  fake.switches = { refuseKey: false, stationOnlyKey: false, delayMs: 0, unitNotFound: false, emptyUsers: false, noInstallation: false };
  zr.deployment = { defaultDashboardUrl: fake.url, codeHostApiBase: codeHost.url, codeHostRawBase: codeHost.url };
  consoleLines = [];
});

// No key, token, link or Authorization header in what the page logged.
test.afterEach(() => {
  for (const line of consoleLines) {
    expect(line).not.toContain(USER_KEY);
    expect(line).not.toContain(STATION_KEY);
    expect(line).not.toContain("zintrover-studio://");
    expect(line).not.toContain("Bearer");
  }
});

function watchConsole(page: Page): Page {
  page.on("console", (m) => consoleLines.push(m.text()));
  return page;
}

// The application's page as it embeds it, with its policy letting the page
// reach the fake dashboard's port on 127.0.0.1 (the policy admits the
// default ports only, where a real dashboard answers).
async function allowFakePort(page: Page, origin: string): Promise<void> {
  await page.route(`${origin}/**`, async (route) => {
    if (route.request().resourceType() !== "document") return route.fallback();
    const response = await route.fetch();
    const headers = { ...response.headers() };
    const policy = headers["content-security-policy"];
    if (policy) headers["content-security-policy"] = policy.replace("connect-src 'self'", `connect-src 'self' ${fake.url}`);
    await route.fulfill({ response, headers });
  });
}

async function openHome(zr: AppFixture, path = "/"): Promise<Page> {
  const page = watchConsole(await zr.newPage());
  await allowFakePort(page, zr.app.origin);
  await page.goto(zr.app.address(path));
  await expect(page.getByTestId("app-header")).toBeVisible();
  return page;
}

const MANUAL = { en: "Manual Sign In", fr: "Connexion manuelle", de: "Manuelle Anmeldung" };

// Opens the account sheet from the account menu, with its manual section
// unfolded.
async function openAccountSheet(page: Page, language: Language = "en"): Promise<void> {
  await page.getByRole("button", { name: ACCOUNT[language], exact: true }).click();
  await page.getByRole("menuitem", { name: { en: "Connect Account", fr: "Connecter un compte", de: "Konto verbinden" }[language] }).click();
  await expect(page.getByRole("dialog")).toBeVisible();
  await page.getByRole("dialog").getByRole("button", { name: MANUAL[language] }).click();
  await expect(page.getByTestId("api-key")).toBeVisible();
}

async function typeKey(page: Page, key: string): Promise<void> {
  await page.getByTestId("api-key").fill(key);
  await page.getByTestId("api-key").press("Enter");
}

async function setAddress(page: Page, url: string): Promise<void> {
  await page.getByRole("button", { name: "Advanced" }).click();
  await page.getByRole("button", { name: "Edit dashboard URL" }).click();
  await page.getByTestId("dashboard-url").fill(url);
}

function credentials(app: App): Record<string, unknown> {
  const file = join(app.dataDir, "credentials.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
}

function installationSecret(app: App): { passphrase: string; salt: string } {
  return JSON.parse(readFileSync(join(app.configDir, "credentials-secret.json"), "utf8"));
}

// Decrypts a stored value the way the page does (with this installation's secret).
async function decrypt(app: App, sealed: string): Promise<string> {
  const { passphrase, salt } = installationSecret(app);
  const subtle = webcrypto.subtle;
  const material = await subtle.importKey("raw", new TextEncoder().encode(passphrase), "PBKDF2", false, ["deriveKey"]);
  const key = await subtle.deriveKey(
    { name: "PBKDF2", hash: "SHA-256", salt: new TextEncoder().encode(salt), iterations: 100_000 },
    material,
    { name: "AES-GCM", length: 256 },
    false,
    ["decrypt"],
  );
  const bytes = Buffer.from(sealed, "base64");
  return new TextDecoder().decode(await subtle.decrypt({ name: "AES-GCM", iv: bytes.subarray(0, 12) }, key, bytes.subarray(12)));
}

async function expectSignedIn(page: Page): Promise<void> {
  await expect(page.getByTestId("avatar-initials")).toHaveText("AD");
}

async function signOut(page: Page): Promise<void> {
  await page.getByRole("button", { name: "Account", exact: true }).click();
  await page.getByRole("menuitem", { name: "Sign Out" }).click();
  // The toast of an earlier sign-out may still be showing.
  await expect(page.getByText("Successfully signed out").last()).toBeVisible();
  await expect(page.getByTestId("avatar-initials")).toHaveCount(0);
}

// Delivers the deep-link event through the bridge, as the shell does.
async function deliverLink(page: Page, link: string): Promise<void> {
  await bridgeInvoke(page, "plugin:event|emit", { event: "deep-link://new-url", payload: [link] });
}

// A second start of the application with the link: it hands the link to the
// running instance and ends.
async function launchWithLink(app: App, link: string): Promise<void> {
  const child = spawn(EXECUTABLE, [link], { env: { ...app.env(), ZINTROVER_TEST_BRIDGE: app.bridgePath }, stdio: "ignore" });
  const code = await new Promise<number | null>((resolve) => child.once("exit", resolve));
  expect(code).toBe(0);
}

async function startBrowserSignIn(page: Page, app: App): Promise<string> {
  const before = app.opened().length;
  await page.getByTestId("browser-sign-in").click();
  await expect(page.getByTestId("browser-sign-in")).toHaveText("Opening browser...");
  await expect.poll(() => app.opened().length).toBe(before + 1);
  const opened = new URL(app.opened().at(-1)!);
  expect(`${opened.origin}${opened.pathname}`).toBe(`${fake.url}/auth/signin`);
  expect(opened.searchParams.get("callback")).toBe("studio");
  expect(opened.search.startsWith("?callback=studio&state=")).toBe(true);
  return opened.searchParams.get("state")!;
}

// What reached the dashboard's procedures (the offline ping aside).
const rpc = () => fake.requests.filter((r) => r.url.startsWith("/api/trpc/"));

const link = (query: Record<string, string>) => `zintrover-studio://auth#${new URLSearchParams(query)}`;

test.describe("manual sign-in", () => {
  test("a key with blanks is sent and stored trimmed and encrypted, stays across a restart, and signing out clears it", async ({ zr }) => {
    let page = await openHome(zr);
    await expect(page.getByRole("button", { name: "Account", exact: true })).toBeVisible();
    await openAccountSheet(page);
    await typeKey(page, `  ${USER_KEY} \t`);
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expectSignedIn(page);
    const verification = fake.callsOf("user.list")[0];
    expect(verification.headers.authorization).toBe(`Bearer ${USER_KEY}`);
    expect(verification.url).toBe(`/api/trpc/user.list?batch=1&input=${encodeURIComponent('{"0":{"json":{"current":true}}}')}`);

    const stored = credentials(zr.app);
    expect(Object.keys(stored).sort()).toEqual(["api_key", "dashboard_url"]);
    expect(stored.dashboard_url).toBe(fake.url);
    const text = readFileSync(join(zr.app.dataDir, "credentials.json"), "utf8");
    expect(text).not.toContain(USER_KEY);
    expect(await decrypt(zr.app, String(stored.api_key))).toBe(USER_KEY);

    // Neither the installation's pass phrase nor its salt is in the bundle.
    const secret = installationSecret(zr.app);
    const files = readdirSync(join(DIST, "assets")).map((f) => readFileSync(join(DIST, "assets", f), "latin1"));
    for (const body of files) {
      expect(body.includes(secret.passphrase)).toBe(false);
      expect(body.includes(secret.salt)).toBe(false);
    }

    await zr.app.restart();
    page = await openHome(zr);
    await expectSignedIn(page);
    await page.getByRole("button", { name: "Account", exact: true }).click();
    await expect(page.getByText("ada@example.com")).toBeVisible();
    await page.getByRole("menuitem", { name: "View Account" }).click();
    await expect.poll(() => zr.app.opened().at(-1)).toBe(`${fake.url}/acme/settings`);
    await signOut(page);
    expect(credentials(zr.app)).toEqual({});
  });

  test("bad keys and addresses get their lines, and the ones refused before sending send nothing", async ({ zr }) => {
    const page = await openHome(zr);
    await openAccountSheet(page);
    const line = page.getByTestId("sign-in-error");

    // Blank: the button stays off and Enter sends nothing.
    await typeKey(page, "   ");
    await expect(page.getByTestId("manual-sign-in")).toBeDisabled();
    await typeKey(page, "not-a-key");
    await expect(line).toHaveText("API key must be a valid UUID format (123e4567-e89b-12d3-a456-426614174000)");
    expect(rpc()).toHaveLength(0);

    await typeKey(page, STATION_KEY);
    await expect(line).toHaveText(
      "This is a station API key. Please use a user API key instead. You can find it in your account settings on the dashboard.",
    );
    expect(fake.callsOf("station.getCurrent")).toHaveLength(1);

    fake.switches.refuseKey = true;
    await typeKey(page, USER_KEY);
    await expect(line).toHaveText("Invalid API key. Please check your key and try again.");
    fake.switches.refuseKey = false;

    // Plain HTTP to another host: refused under the address field, nothing sent.
    const sent = rpc().length;
    await setAddress(page, "http://dashboard.example.org");
    await typeKey(page, USER_KEY);
    await expect(page.getByTestId("https-required")).toHaveText("The dashboard address must start with https://");
    await expect(line).toHaveCount(0);
    expect(rpc()).toHaveLength(sent);

    // Trailing slashes are dropped before use and storage.
    await page.getByTestId("dashboard-url").fill(`${fake.url}///`);
    await typeKey(page, USER_KEY);
    await expectSignedIn(page);
    expect(credentials(zr.app).dashboard_url).toBe(fake.url);
    expect(fake.requests.every((r) => r.url.startsWith("/api/trpc/") || r.url === "/")).toBe(true);
    expect(existsSync(join(zr.app.dataDir, "credentials.json"))).toBe(true);
    await signOut(page);
  });

  test("an accepted key whose user list is empty leaves nobody signed in", async ({ zr }) => {
    fake.switches.emptyUsers = true;
    const page = await openHome(zr);
    await openAccountSheet(page);
    await typeKey(page, USER_KEY);
    await expect(page.getByRole("dialog")).toHaveCount(0);
    await expect.poll(() => fake.callsOf("user.list").length).toBeGreaterThanOrEqual(2);
    await page.getByRole("button", { name: "Account", exact: true }).click();
    await expect(page.getByText("Not signed in")).toBeVisible();
    await expect(page.getByRole("menuitem", { name: "Connect Account" })).toBeVisible();
    await page.keyboard.press("Escape");
    rmSync(join(zr.app.dataDir, "credentials.json"));
    await zr.app.restart();
  });

  test("a dashboard silent for 10 seconds gives the connection message", async ({ zr }) => {
    const page = watchConsole(await zr.newPage());
    await allowFakePort(page, zr.app.origin);
    await page.clock.install();
    await page.goto(zr.app.address("/"));
    await expect(page.getByTestId("app-header")).toBeVisible();
    await openAccountSheet(page);
    fake.switches.delayMs = 60_000;
    await typeKey(page, USER_KEY);
    await expect(page.getByTestId("manual-sign-in")).toHaveText("Signing in...");
    await expect.poll(() => fake.callsOf("user.list").length).toBe(1);
    await page.clock.fastForward(10_000);
    await expect(page.getByTestId("sign-in-error")).toHaveText(
      "Could not connect to the dashboard. Please check the URL and your internet connection.",
    );
    expect(credentials(zr.app)).toEqual({});
  });
});

test.describe("browser sign-in", () => {
  test("opens the sign-in page with a state; a link through the bridge and one through a second start sign in", async ({ zr }) => {
    const page = await openHome(zr);
    await openAccountSheet(page);
    let state = await startBrowserSignIn(page, zr.app);
    await deliverLink(page, link({ token: USER_KEY, url: fake.url, state }));
    await expectSignedIn(page);
    await expect(page.getByRole("dialog")).toHaveCount(0);
    expect(await decrypt(zr.app, String(credentials(zr.app).api_key))).toBe(USER_KEY);
    await signOut(page);

    await openAccountSheet(page);
    state = await startBrowserSignIn(page, zr.app);
    await launchWithLink(zr.app, link({ token: USER_KEY, url: fake.url, state }));
    await expectSignedIn(page);
    await signOut(page);
  });

  test("links with another state, another origin or outside an attempt are refused and store nothing", async ({ zr }) => {
    const page = await openHome(zr);
    const refused = async (deliver: () => Promise<void>) => {
      const verifications = fake.callsOf("user.list").length;
      await deliver();
      await expect(page.getByText("Authentication callback failed").last()).toBeVisible();
      await expect(page.getByText("Invalid deep link URL").last()).toBeVisible();
      expect(fake.callsOf("user.list")).toHaveLength(verifications);
      expect(credentials(zr.app)).toEqual({});
      await expect(page.getByTestId("avatar-initials")).toHaveCount(0);
    };
    await refused(() => deliverLink(page, link({ token: USER_KEY, url: fake.url })));

    await openAccountSheet(page);
    await startBrowserSignIn(page, zr.app);
    await refused(() => deliverLink(page, link({ token: USER_KEY, url: fake.url, state: "0".repeat(32) })));
    await startBrowserSignIn(page, zr.app);
    await refused(() => deliverLink(page, link({ token: USER_KEY, url: "https://dashboard.example.org" })));
    await startBrowserSignIn(page, zr.app);
    await refused(() => deliverLink(page, link({ token: USER_KEY, url: "javascript:alert(1)" })));
  });
});

test.describe("the client as the dashboard sees it", () => {
  test("a same-turn pair is one GET with inputs 0 and 1; a query without input sends the undefined envelope", async ({ zr }) => {
    const page = watchConsole(await openTestBuild(zr));
    fake.requests.length = 0;
    await page.evaluate(
      async ({ url, key }) => {
        const client = window.__zrDashboardClient({ dashboardUrl: url, apiKey: key });
        await Promise.all([client.query("user.list", { current: true }), client.query("procedure.get", { id: "proc-1" })]);
        await client.query("github.getInstallationToken");
      },
      { url: fake.url, key: USER_KEY },
    );
    const [pair, token] = rpc();
    expect(pair.method).toBe("GET");
    const pairUrl = new URL(pair.url, fake.url);
    expect(pairUrl.pathname).toBe("/api/trpc/user.list,procedure.get");
    expect(pairUrl.searchParams.get("batch")).toBe("1");
    expect(JSON.parse(pairUrl.searchParams.get("input")!)).toEqual({ 0: { json: { current: true } }, 1: { json: { id: "proc-1" } } });
    expect(pair.headers.authorization).toBe(`Bearer ${USER_KEY}`);
    expect(JSON.parse(new URL(token.url, fake.url).searchParams.get("input")!)).toEqual({ 0: { json: null, meta: { values: ["undefined"], v: 1 } } });
  });
});

test.describe("signed in", () => {
  test("a preview address sends the bypass secret on every call, kept encrypted", async ({ zr }) => {
    // The fake's host counts as a preview host.
    zr.deployment = { ...zr.deployment, previewDomainSuffix: ".0.0.1" };
    const page = await openHome(zr);
    await openAccountSheet(page);
    await page.getByPlaceholder("Enter bypass secret").fill("byp4ss-s3cret");
    await typeKey(page, USER_KEY);
    await expectSignedIn(page);
    const calls = rpc();
    expect(calls.length).toBeGreaterThanOrEqual(3); // the verification, the lookups before and after the sheet's completion
    for (const r of calls) expect(r.headers["x-vercel-protection-bypass"]).toBe("byp4ss-s3cret");
    const stored = credentials(zr.app);
    expect(JSON.stringify(stored)).not.toContain("byp4ss-s3cret");
    expect(await decrypt(zr.app, String(stored.vercel_bypass_secret))).toBe("byp4ss-s3cret");
    await signOut(page);
  });

  test("linking a dashboard procedure writes its id", async ({ zr }) => {
    const dir = mkdtempSync(join(zr.app.home, "link-"));
    const file = join(dir, "procedure.yaml");
    writeFileSync(file, "name: Link Bench\nversion: 1.0.0\nmain:\n  - { key: a, name: A }\n");
    let page = await openHome(zr);
    await openAccountSheet(page);
    await typeKey(page, USER_KEY);
    await expectSignedIn(page);
    page = await openHome(zr, `/studio?procedure=${encodeURIComponent(file)}`);
    await expectSignedIn(page);
    await page.getByTestId("procedure-configure").click();
    const head = page.getByRole("dialog").getByRole("button", { name: "Dashboard Link" });
    if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
    await expect(page.getByText("Choose procedure for test run uploads")).toBeVisible();
    await page.getByRole("button", { name: "Link Final test" }).click();
    await expect(page.getByText("Procedure linked successfully")).toBeVisible();
    await page.keyboard.press("Escape");
    await expect.poll(() => readFileSync(file, "utf8"), { timeout: scaled(10_000) }).toMatch(/^id: proc-2$/m);
    expect(fake.callsOf("procedure.list").map((r) => JSON.parse(new URL(r.url, fake.url).searchParams.get("input")!))).toContainEqual({
      0: { json: { limit: 100 } },
    });
    await signOut(page);
  });

  test("the offline ping goes to the stored dashboard address", async ({ zr }) => {
    zr.deployment = { ...zr.deployment, defaultDashboardUrl: await closedPortUrl() };
    zr.app.writeSettings(JSON.stringify({ dashboard_url: fake.url }), "credentials.json");
    await zr.app.restart();
    const page = await openHome(zr);
    await expect.poll(() => fake.requests.filter((r) => r.method === "HEAD" && r.url === "/").length).toBeGreaterThan(0);
    await expect(page.getByRole("alert")).toHaveCount(0);
    rmSync(join(zr.app.dataDir, "credentials.json"));
    await zr.app.restart();
  });

  test("a damaged credentials file reads as absent, and a sign-in says it cannot store the key", async ({ zr }) => {
    zr.app.writeSettings("{ not json", "credentials.json");
    await zr.app.restart();
    const page = await openHome(zr);
    await expect(page.getByTestId("avatar-initials")).toHaveCount(0);
    await openAccountSheet(page);
    await typeKey(page, USER_KEY);
    await expect(page.getByText("Failed to save the sign-in")).toBeVisible();
    await expect(page.getByText(/credentials\.json/).first()).toBeVisible();
    expect(readFileSync(join(zr.app.dataDir, "credentials.json"), "utf8")).toBe("{ not json");
    rmSync(join(zr.app.dataDir, "credentials.json"));
    await zr.app.restart();
  });

  test("a template download sends the installation token and reuses it", async ({ zr }) => {
    const page = await openHome(zr);
    await openAccountSheet(page);
    await typeKey(page, USER_KEY);
    await expectSignedIn(page);
    codeHost.requests.length = 0;
    codeHost.files.clear();
    codeHost.files.set("templates/1-hello-world/procedure.yaml", "name: Hello World\nversion: 1.0.0\n");
    const tokensBefore = fake.tokensIssued;
    for (const name of ["first", "second"]) {
      await bridgeInvoke(page, "bridge:dialog_answers", { answers: [join(zr.app.home, "Documents", name)] });
      await page.getByTestId("template-helloWorld").click();
      await expect(page.getByTestId("runs-code-dialog")).toBeVisible();
      await page.keyboard.press("Escape");
    }
    expect(fake.tokensIssued - tokensBefore).toBe(1);
    expect(codeHost.requests.length).toBeGreaterThan(0);
    for (const r of codeHost.requests) expect(r.headers.authorization).toBe(`Bearer ghs_fake_${fake.tokensIssued}`);
    await signOut(page);
  });
});

for (const language of ["en", "fr", "de"] as const) {
  test(`account sheet and signed-in menu, ${language}`, async ({ zr }) => {
    rmSync(join(zr.app.dataDir, "credentials.json"), { force: true });
    zr.app.writeSettings(JSON.stringify({ i18n: language }));
    await zr.app.restart();
    const page = await openHome(zr);
    await openAccountSheet(page, language);
    await page.getByTestId("api-key").fill("not-a-key");
    await page.getByTestId("api-key").press("Enter");
    await expect(page.getByTestId("sign-in-error")).toBeVisible();
    await page.waitForTimeout(400); // the sheet's entry animation
    await page.screenshot({ path: `${OUT}account-sheet-${language}.png` });
    await page.getByRole("button", { name: { en: "Advanced", fr: "Avancé", de: "Erweitert" }[language] }).click();
    await page.getByRole("button", { name: { en: "Edit dashboard URL", fr: "Modifier l'URL du tableau de bord", de: "Dashboard-URL bearbeiten" }[language] }).click();
    await page.getByTestId("dashboard-url").fill("http://dashboard.example.org");
    await page.getByTestId("api-key").fill(USER_KEY);
    await page.getByTestId("api-key").press("Enter");
    await expect(page.getByTestId("https-required")).toBeVisible();
    await page.screenshot({ path: `${OUT}account-sheet-advanced-${language}.png` });
    await page.getByTestId("dashboard-url").fill(fake.url);
    await page.getByTestId("api-key").press("Enter");
    await expect(page.getByTestId("avatar-initials")).toHaveText("AD");
    await page.getByRole("button", { name: ACCOUNT[language], exact: true }).click();
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${OUT}account-menu-signed-in-${language}.png` });
    await page.keyboard.press("Escape");
  });
}
