// The credentials file "credentials.json": the API key and the bypass
// secret encrypted with the installation's key (derived once per window),
// the dashboard address in plain text. A value that cannot be decrypted
// (written with another installation's secret, damaged) reads as absent.
// Values never reach a log: failures log the step and the error only.

import { invoke } from "../../shell";
import { getOrCreateStore, type Store } from "../settingsStore";
import { AUTH_CONFIG } from "./authConfig";
import { decryptText, deriveKey, encryptText, type CredentialsSecret } from "./crypto";

export const CREDENTIALS_FILE = "credentials.json";
const API_KEY = "api_key";
const DASHBOARD_URL = "dashboard_url";
const BYPASS_SECRET = "vercel_bypass_secret";

let key: Promise<CryptoKey> | null = null;

function encryptionKey(): Promise<CryptoKey> {
  if (key === null) {
    const pending = invoke<CredentialsSecret>("plugin:credentials|get_secret").then(deriveKey);
    key = pending;
    // A failure is not kept: the next use asks again.
    pending.catch(() => {
      if (key === pending) key = null;
    });
  }
  return key;
}

// Forgets the derived key (tests start afresh).
export function resetCredentialsKeyForTests(): void {
  key = null;
}

// Describes a failure without any value in it.
function reason(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return typeof error === "string" ? error : "unknown error";
}

async function readEncrypted(store: Store, name: string): Promise<string | null> {
  const { value, exists } = await store.get(name);
  if (!exists || value === null || value === undefined) return null;
  if (typeof value !== "string") throw new Error(`${name} is not a text`);
  return decryptText(await encryptionKey(), value);
}

export async function saveCredentials(apiKey: string, dashboardUrl: string, bypassSecret?: string | null): Promise<void> {
  const k = await encryptionKey();
  const store = await getOrCreateStore(CREDENTIALS_FILE);
  const sealedKey = await encryptText(k, apiKey);
  const sealedSecret = bypassSecret ? await encryptText(k, bypassSecret) : null;
  await store.exclusive(async () => {
    await store.set(API_KEY, sealedKey);
    await store.set(DASHBOARD_URL, dashboardUrl);
    if (sealedSecret !== null) await store.set(BYPASS_SECRET, sealedSecret);
    else await store.delete(BYPASS_SECRET);
    await store.save();
  });
}

// A stored secret decrypted, or null when absent or unreadable (logged).
async function readSecret(name: string, failure: string): Promise<string | null> {
  try {
    return await readEncrypted(await getOrCreateStore(CREDENTIALS_FILE), name);
  } catch (error) {
    console.error(failure, reason(error));
    return null;
  }
}

export function getApiKey(): Promise<string | null> {
  return readSecret(API_KEY, "Failed to get API key from store:");
}

export function getVercelBypassSecret(): Promise<string | null> {
  return readSecret(BYPASS_SECRET, "Failed to get Vercel bypass secret from store:");
}

export async function getDashboardUrl(): Promise<string | null> {
  try {
    const { value, exists } = await (await getOrCreateStore(CREDENTIALS_FILE)).get(DASHBOARD_URL);
    return exists && typeof value === "string" && value !== "" ? value : null;
  } catch (error) {
    console.error("Failed to get dashboard URL from store:", reason(error));
    return null;
  }
}

export async function getDashboardUrlOrDefault(): Promise<string> {
  return (await getDashboardUrl()) ?? AUTH_CONFIG.defaultDashboardUrl;
}

export async function clearCredentials(): Promise<void> {
  const store = await getOrCreateStore(CREDENTIALS_FILE);
  await store.exclusive(async () => {
    for (const name of [API_KEY, DASHBOARD_URL, BYPASS_SECRET]) await store.delete(name);
    await store.save();
  });
}
