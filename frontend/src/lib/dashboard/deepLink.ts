// Reading a sign-in link "zintrover-studio://auth#token=…&url=…".

import { AUTH_CONFIG } from "./authConfig";

const INVALID_DEEP_LINK = "Invalid deep link URL";

// A link that is no sign-in link, or one without its key. The message is
// the English one; the reason names the text shown in the language in force.
export class SignInLinkError extends Error {
  constructor(readonly reason: "invalidLink" | "noToken") {
    super(reason === "invalidLink" ? INVALID_DEEP_LINK : "No token in callback URL");
  }
}

export type SignInLink = { token: string; url: string; state: string | null };

export function parseSignInLink(link: string): SignInLink {
  if (!link.startsWith("zintrover-studio://auth")) throw new SignInLinkError("invalidLink");
  // Throws the parser's own message for a link that is no address.
  new URL(link);
  const hash = link.indexOf("#");
  // One fragment only: a second "#" is no link the dashboard makes.
  if (hash >= 0 && link.indexOf("#", hash + 1) >= 0) throw new SignInLinkError("invalidLink");
  const params = new URLSearchParams(hash >= 0 ? link.slice(hash + 1) : "");
  const token = params.get("token");
  if (!token) throw new SignInLinkError("noToken");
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
