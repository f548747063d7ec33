// The sign-in's constants and the address rules of the dashboard: preview
// hosts, trailing slashes, and which addresses may receive the key.

import { deploymentSettings } from "../config";

export const AUTH_CONFIG = {
  browserAuthEnabled: true,
  // A deployment setting, read when used.
  get defaultDashboardUrl(): string {
    return deploymentSettings().defaultDashboardUrl;
  },
  verificationTimeout: 10_000,
};

export function stripTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

// An address on a preview deployment of the hosting platform.
export function isVercelPreviewUrl(url: string): boolean {
  try {
    return new URL(url).hostname.endsWith(deploymentSettings().previewDomainSuffix);
  } catch {
    return false;
  }
}

// The page runs on the loopback test bridge (never in the window).
function onTestBridge(): boolean {
  const location = (globalThis as { location?: Location }).location;
  const inWindow = (globalThis as { webkit?: { messageHandlers?: { zr?: unknown } } }).webkit?.messageHandlers?.zr !== undefined;
  return !inWindow && location?.protocol === "http:" && location.hostname === "127.0.0.1";
}

// The key goes only over HTTPS; plain HTTP only to 127.0.0.1 while the page
// runs on the test bridge.
export function keyMayGoTo(url: string, testBridge: boolean = onTestBridge()): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === "https:") return true;
  return testBridge && parsed.protocol === "http:" && parsed.hostname === "127.0.0.1";
}

export class HttpsRequiredError extends Error {
  constructor() {
    super("The dashboard address must start with https://");
    this.name = "HttpsRequiredError";
  }
}
