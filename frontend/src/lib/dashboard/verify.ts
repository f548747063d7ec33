// Verification of an API key against a dashboard: a user key passes
// `user.list`; a key refused there but accepted by `station.getCurrent`
// belongs to a station. Both requests are plain ones, under one 10-second
// limit.

import { AUTH_CONFIG, keyMayGoTo, stripTrailingSlashes } from "./authConfig";
import { dashboardHeaders } from "./client";
import { isNetworkError } from "./errors";

export type AuthErrorType = "invalid_format" | "invalid_credentials" | "wrong_api_key_type" | "network_error" | "https_required";

export type VerifyResult = { success: true } | { success: false; error?: string; errorType?: AuthErrorType };

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function batchInput(input: unknown): string {
  return encodeURIComponent(JSON.stringify({ 0: { json: input } }));
}

export async function verifyApiKey(apiKey: string, dashboardUrl: string, bypassSecret?: string | null): Promise<VerifyResult> {
  const base = stripTrailingSlashes(dashboardUrl);
  const key = apiKey.trim();
  if (key === "") return { success: false, error: "API key is required" };
  if (!UUID.test(key)) return { success: false, errorType: "invalid_format" };
  if (!keyMayGoTo(base)) return { success: false, errorType: "https_required" };

  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), AUTH_CONFIG.verificationTimeout);
  const headers = { ...dashboardHeaders(base, key, bypassSecret), "Content-Type": "application/json" };
  const get = (path: string, input: unknown) =>
    fetch(`${base}/api/trpc/${path}?batch=1&input=${batchInput(input)}`, { headers, signal: controller.signal, redirect: "error" });
  try {
    if ((await get("user.list", { current: true })).ok) return { success: true };
    const station = await get("station.getCurrent", {});
    if (station.ok) {
      const body = (await station.json().catch(() => null)) as unknown;
      const first = Array.isArray(body) ? (body[0] as Record<string, unknown> | undefined) : undefined;
      if (first && typeof first === "object" && !("error" in first)) return { success: false, errorType: "wrong_api_key_type" };
    }
    return { success: false, errorType: "invalid_credentials" };
  } catch (error) {
    return { success: false, errorType: isNetworkError(error) ? "network_error" : "invalid_credentials" };
  } finally {
    clearTimeout(timer);
  }
}
