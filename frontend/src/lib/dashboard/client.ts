// The dashboard client: remote procedure calls at the dashboard address
// followed by "/api/trpc", calls of one kind made in the same turn sent as
// one request (no limit on their number or on the address's length), inputs
// and results in the envelope form. The headers are fixed when the client
// is made and go to the dashboard address only.

import { createTRPCUntypedClient, httpBatchLink, type TRPCUntypedClient } from "@trpc/client";
import type { AnyRouter } from "@trpc/server";
import superjson from "superjson";
import { HttpsRequiredError, isVercelPreviewUrl, keyMayGoTo, stripTrailingSlashes } from "./authConfig";

export type DashboardClient = TRPCUntypedClient<AnyRouter>;

export type DashboardConnection = { dashboardUrl: string; apiKey: string; bypassSecret?: string | null };

export function dashboardHeaders(dashboardUrl: string, apiKey: string, bypassSecret?: string | null): Record<string, string> {
  const headers: Record<string, string> = { Authorization: `Bearer ${apiKey}` };
  if (bypassSecret && isVercelPreviewUrl(dashboardUrl)) headers["x-vercel-protection-bypass"] = bypassSecret;
  return headers;
}

export function createDashboardClient({ dashboardUrl, apiKey, bypassSecret }: DashboardConnection): DashboardClient {
  const base = stripTrailingSlashes(dashboardUrl);
  if (!keyMayGoTo(base)) throw new HttpsRequiredError();
  const endpoint = `${base}/api/trpc`;
  const headers = dashboardHeaders(base, apiKey, bypassSecret);
  return createTRPCUntypedClient<AnyRouter>({
    links: [
      httpBatchLink({
        url: endpoint,
        transformer: superjson,
        maxURLLength: Infinity,
        maxItems: Infinity,
        headers,
        // A redirect is refused rather than followed with the key.
        fetch: (url, init) => fetch(url, { ...(init as RequestInit), redirect: "error" }),
      } as Parameters<typeof httpBatchLink>[0]),
    ],
  });
}
