// The code host's installation token from the dashboard, kept in memory and
// reused while it has more than 5 minutes left.

import type { DashboardClient } from "./client";

export type InstallationTokenResult =
  | { status: "ok"; token: string }
  | { status: "no-installation" }
  | { status: "error"; message: string };

const MARGIN_MS = 300_000;

let kept: { token: string; expiresAt: Date } | null = null;

export function forgetInstallationToken(): void {
  kept = null;
}

export async function getGitHubInstallationToken(client: DashboardClient): Promise<InstallationTokenResult> {
  if (kept && kept.expiresAt.getTime() - Date.now() > MARGIN_MS) return { status: "ok", token: kept.token };
  try {
    const answer = (await client.query("github.getInstallationToken")) as { token?: unknown; expires_at?: unknown } | null | undefined;
    if (!answer || typeof answer.token !== "string") {
      kept = null;
      return { status: "no-installation" };
    }
    kept = { token: answer.token, expiresAt: new Date(answer.expires_at as string | number | Date) };
    return { status: "ok", token: answer.token };
  } catch (error) {
    kept = null;
    return { status: "error", message: error instanceof Error ? error.message : "Unknown error" };
  }
}
