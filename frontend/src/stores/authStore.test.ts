import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryShell, type MemoryShell } from "../testing/memoryShell";
import { resetStoresForTests } from "../lib/settingsStore";
import { getApiKey, getDashboardUrl, resetCredentialsKeyForTests } from "../lib/dashboard/credentials";
import { inLanguage } from "../testing/renderIn";
import { useI18nStore } from "../i18n/i18nStore";

const verified: { key: string; url: string; secret?: string | null }[] = [];
vi.mock("../lib/dashboard/verify", () => ({
  verifyApiKey: async (key: string, url: string, secret?: string | null) => {
    verified.push({ key, url, secret });
    return key.trim() === "refused" ? { success: false, errorType: "invalid_credentials" } : { success: true };
  },
}));

const { registerClientCallbacks, SIGN_IN_ATTEMPT_MS, useAuthStore } = await import("./authStore");
const { toast } = await import("sonner");

const DEFAULT = "https://app.zintrover.com";
let shell: MemoryShell;
let opened: string[];
let clients: { url: string; key: string; secret?: string | null }[];

beforeEach(() => {
  shell = installMemoryShell();
  resetStoresForTests();
  resetCredentialsKeyForTests();
  verified.length = 0;
  opened = [];
  clients = [];
  shell.handlers.set("plugin:credentials|get_secret", () => ({ passphrase: "a".repeat(64), salt: "b".repeat(32) }));
  shell.handlers.set("plugin:shell|open", (args) => void opened.push(String(args?.path)));
  registerClientCallbacks({ initialize: (url, key, secret) => void clients.push({ url, key, secret }), clear: () => void clients.push({ url: "", key: "" }) });
  useAuthStore.getState().reset();
});
afterEach(() => vi.useRealTimers());

const status = () => useAuthStore.getState().authState;
const stored = () => shell.files.get("credentials.json");

async function startBrowserSignIn(): Promise<string> {
  await useAuthStore.getState().authenticateWithBrowser();
  expect(status().status).toBe("authenticating");
  const url = new URL(opened.at(-1)!);
  expect(url.origin + url.pathname).toBe(`${DEFAULT}/auth/signin`);
  expect(url.searchParams.get("callback")).toBe("studio");
  const state = url.searchParams.get("state")!;
  expect(state).toMatch(/^[0-9a-f]{32}$/);
  return state;
}

describe("the browser sign-in", () => {
  it("takes the link of its own attempt once and stores the key encrypted", async () => {
    const state = await startBrowserSignIn();
    const key = "0d3f8a52-6c1e-4b7a-9f2d-1a2b3c4d5e6f";
    await useAuthStore.getState().handleDeepLinkCallback(`zintrover-studio://auth#token=${key}&url=${encodeURIComponent(DEFAULT + "/")}&state=${state}`);
    expect(status()).toMatchObject({ status: "success", dashboardUrl: `${DEFAULT}/` });
    expect(verified).toEqual([{ key, url: `${DEFAULT}/`, secret: undefined }]);
    expect(clients).toEqual([{ url: `${DEFAULT}/`, key, secret: undefined }]);
    expect(JSON.stringify(stored())).not.toContain(key);
    expect(await getApiKey()).toBe(key);
    expect(await getDashboardUrl()).toBe(`${DEFAULT}/`);

    // The same link again: no attempt is waiting.
    useAuthStore.getState().reset();
    await useAuthStore.getState().handleDeepLinkCallback(`zintrover-studio://auth#token=${key}&state=${state}`);
    expect(status().status).toBe("idle");
    expect(verified).toHaveLength(1);
  });

  it("signs in from a link without state against the default address", async () => {
    await startBrowserSignIn();
    await useAuthStore.getState().handleDeepLinkCallback("zintrover-studio://auth#token=k1");
    expect(status().status).toBe("success");
    expect(verified).toEqual([{ key: "k1", url: DEFAULT, secret: undefined }]);
  });

  it("refuses links of another state, origin or form and stores nothing", async () => {
    for (const [link, message] of [
      ["zintrover-studio://auth#token=k&state=0000", "Invalid deep link URL"],
      ["zintrover-studio://auth#token=k&url=https%3A%2F%2Fevil.example", "Invalid deep link URL"],
      ["zintrover-studio://auth#token=k&url=javascript%3Aalert(1)", "Invalid deep link URL"],
      ["zintrover-studio://auth#token=k&url=http%3A%2F%2Fapp.zintrover.com", "Invalid deep link URL"],
      ["zintrover-studio://auth#token=k#url=x", "Invalid deep link URL"],
      ["zintrover-studio://auth#url=https%3A%2F%2Fapp.zintrover.com", "No token in callback URL"],
    ]) {
      await startBrowserSignIn();
      await useAuthStore.getState().handleDeepLinkCallback(link);
      expect(status(), link).toMatchObject({ status: "error", error: message });
    }
    expect(verified).toHaveLength(0);
    expect(stored()).toBeUndefined();
  });

  it("ends an abandoned attempt after 10 minutes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"], shouldAdvanceTime: true });
    const state = await startBrowserSignIn();
    vi.advanceTimersByTime(SIGN_IN_ATTEMPT_MS - 60_000);
    expect(status().status).toBe("authenticating");
    vi.advanceTimersByTime(60_000);
    expect(status().status).toBe("idle");
    await useAuthStore.getState().handleDeepLinkCallback(`zintrover-studio://auth#token=k&state=${state}`);
    expect(verified).toHaveLength(0);
  });

  it("reports a browser that cannot be opened", async () => {
    shell.handlers.set("plugin:shell|open", () => {
      throw "no opener";
    });
    await useAuthStore.getState().authenticateWithBrowser();
    expect(status()).toMatchObject({ status: "error", error: "no opener" });
  });
});

describe("the manual sign-in and signing out", () => {
  it("stores the trimmed key for the address without trailing slashes, and a refusal stores nothing", async () => {
    expect(await useAuthStore.getState().authenticateManually(" refused ", "https://d.example/")).toBe(false);
    expect(status()).toMatchObject({ status: "error", errorType: "invalid_credentials", method: "manual" });
    expect(stored()).toBeUndefined();

    expect(await useAuthStore.getState().authenticateManually("  k2 \n", "https://d.example//", "s3cr3t-value")).toBe(true);
    expect(status()).toMatchObject({ status: "success", dashboardUrl: "https://d.example", vercelBypassSecret: "s3cr3t-value" });
    expect(verified.at(-1)).toEqual({ key: "  k2 \n", url: "https://d.example", secret: "s3cr3t-value" });
    expect(clients.at(-1)).toEqual({ url: "https://d.example", key: "k2", secret: "s3cr3t-value" });
    expect(await getApiKey()).toBe("k2");
    expect(JSON.stringify(stored())).not.toContain("s3cr3t-value");

    // Without a secret the stored one goes (the account sheet resets the
    // state after each sign-in).
    useAuthStore.getState().reset();
    await useAuthStore.getState().authenticateManually("k3", "https://d.example");
    expect(Object.keys(stored()!)).toEqual(["api_key", "dashboard_url"]);

    await useAuthStore.getState().signOut();
    expect(stored()).toEqual({});
    expect(clients.at(-1)).toEqual({ url: "", key: "" });
    expect(useAuthStore.getState()).toMatchObject({ isSigningOut: false, authState: { status: "idle", dashboardUrl: DEFAULT } });
  });

  it("says when a verified key cannot be stored, naming the file", async () => {
    shell.failSave.add("credentials.json");
    expect(await useAuthStore.getState().authenticateManually("k5", "https://d.example")).toBe(false);
    expect(status()).toMatchObject({ status: "error", error: "cannot write credentials.json" });
    expect(clients).toHaveLength(0);
  });

  it("reads a key stored under another installation's secret as absent", async () => {
    await useAuthStore.getState().authenticateManually("k4", "https://d.example");
    resetStoresForTests();
    resetCredentialsKeyForTests();
    shell.handlers.set("plugin:credentials|get_secret", () => ({ passphrase: "c".repeat(64), salt: "b".repeat(32) }));
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await getApiKey()).toBeNull();
    expect(errors.mock.calls[0][0]).toBe("Failed to get API key from store:");
    expect(JSON.stringify(errors.mock.calls)).not.toContain("k4");
    errors.mockRestore();
  });
});

describe("the sign-in's failures", () => {
  afterEach(() => {
    useI18nStore.setState({ i18n: "en" });
    vi.restoreAllMocks();
  });

  it.each([
    ["fr", "Impossible d'ouvrir le navigateur", "Échec du retour d'authentification", "Lien de retour non valide", "Aucune clé dans le lien de retour", "Échec de la déconnexion"],
    ["de", "Browser konnte nicht geöffnet werden", "Rückmeldung der Anmeldung fehlgeschlagen", "Ungültiger Rücksprung-Link", "Kein Schlüssel im Rücksprung-Link", "Abmeldung fehlgeschlagen"],
  ] as const)("are said in the language in force (%s)", async (language, noBrowser, callbackFailed, invalidLink, noToken, signOutFailed) => {
    await inLanguage(language);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const error = vi.spyOn(toast, "error");
    const said = () => error.mock.calls.map(([title, options]) => [title, (options?.description as { props?: { text?: string } } | undefined)?.props?.text]);

    // A link while no sign-in waits for one, then one without its key.
    await useAuthStore.getState().handleDeepLinkCallback("zintrover-studio://auth#token=k");
    await startBrowserSignIn();
    await useAuthStore.getState().handleDeepLinkCallback("zintrover-studio://auth#url=x");
    shell.handlers.set("plugin:shell|open", () => {
      throw "no opener";
    });
    await useAuthStore.getState().authenticateWithBrowser();
    shell.failSave.add("credentials.json");
    await useAuthStore.getState().signOut();
    expect(said()).toEqual([
      [callbackFailed, invalidLink],
      [callbackFailed, noToken],
      [noBrowser, "no opener"],
      [signOutFailed, undefined],
    ]);
  });
});

