// Reading a sign-in link "zintrover-studio://auth#token=…&url=…".

import { AUTH_CONFIG } from "./authConfig";

export const INVALID_DEEP_LINK = "Invalid deep link URL";

export type SignInLink = { token: string; url: string; state: string | null };

export function parseSignInLink(link: string): SignInLink {
  if (!link.startsWith("zintrover-studio://auth")) throw new Error(INVALID_DEEP_LINK);
  // Throws the parser's own message for a link that is no address.
  new URL(link);
  const hash = link.indexOf("#");
  // One fragment only: a second "#" is no link the dashboard makes.
  if (hash >= 0 && link.indexOf("#", hash + 1) >= 0) throw new Error(INVALID_DEEP_LINK);
  const params = new URLSearchParams(hash >= 0 ? link.slice(hash + 1) : "");
  const token = params.get("token");
  if (!token) throw new Error("No token in callback URL");
  return { token, url: params.get("url") || AUTH_CONFIG.defaultDashboardUrl, state: params.get("state") };
}

export function originOf(url: string): string | null {
  try {
    const origin = new URL(url).origin;
    return origin === "null" ? null : origin;
  } catch {
    return null;
  }
}
