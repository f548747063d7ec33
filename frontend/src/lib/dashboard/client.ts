// The dashboard client: remote procedure calls at the dashboard address
// followed by "/api/trpc", calls of one kind made in the same turn sent as
// one request (no limit on their number or on the address's length), inputs
// and results in the envelope form. The headers are fixed when the client
// is made and go to the dashboard address only.
//
// The kit that speaks the wire form is fetched when the first client is
// made, not with the first screen; calls made before it is there wait for
// it, and calls of one turn still share one request.

import type { TRPCUntypedClient } from "@trpc/client";
import type { AnyRouter } from "@trpc/server";
import { HttpsRequiredError, isVercelPreviewUrl, keyMayGoTo, stripTrailingSlashes } from "./authConfig";

type Untyped = TRPCUntypedClient<AnyRouter>;

export type DashboardClient = Pick<Untyped, "query" | "mutation">;

export type DashboardConnection = { dashboardUrl: string; apiKey: string; bypassSecret?: string | null };

export function dashboardHeaders(dashboardUrl: string, apiKey: string, bypassSecret?: string | null): Record<string, string> {
  const headers: Record<string, string> = { Authorization: `Bearer ${apiKey}` };
  if (bypassSecret && isVercelPreviewUrl(dashboardUrl)) headers["x-vercel-protection-bypass"] = bypassSecret;
  return headers;
}

type Kit = typeof import("./trpcClient");
let kit: Kit | null = null;
let kitLoading: Promise<Kit> | null = null;
const loadKit = () => (kitLoading ??= import("./trpcClient").then((m) => (kit = m)));

export function createDashboardClient({ dashboardUrl, apiKey, bypassSecret }: DashboardConnection): DashboardClient {
  const base = stripTrailingSlashes(dashboardUrl);
  if (!keyMayGoTo(base)) throw new HttpsRequiredError();
  const endpoint = `${base}/api/trpc`;
  const headers = dashboardHeaders(base, apiKey, bypassSecret);
  if (kit) return kit.createTrpcClient(endpoint, headers);
  let made: Untyped | null = null;
  const making = loadKit().then((m) => (made = m.createTrpcClient(endpoint, headers)));
  // A failed fetch of the kit fails the calls that wait for it, not the page;
  // the next client tries again.
  making.catch(() => (kitLoading = null));
  const call =
    (kind: "query" | "mutation") =>
    (...args: Parameters<Untyped["query"]>): Promise<unknown> =>
      made ? made[kind](...args) : making.then((client) => client[kind](...args));
  return { query: call("query"), mutation: call("mutation") };
}
