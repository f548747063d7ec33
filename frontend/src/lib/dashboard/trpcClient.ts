// The remote-procedure-call kit behind the dashboard client, fetched with
// the client's first call (see client.ts).

import { createTRPCUntypedClient, httpBatchLink, type TRPCUntypedClient } from "@trpc/client";
import type { AnyRouter } from "@trpc/server";
import superjson from "superjson";

export function createTrpcClient(endpoint: string, headers: Record<string, string>): TRPCUntypedClient<AnyRouter> {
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
