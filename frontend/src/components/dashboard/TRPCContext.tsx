// The dashboard client of the window: made from the stored credentials at
// start and by a sign-in, dropped by a sign-out. Also the deep-link
// subscription of the browser sign-in and the code host's token source of
// the template download.

import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { createDashboardClient, type DashboardClient } from "../../lib/dashboard/client";
import { getApiKey, getDashboardUrl, getVercelBypassSecret } from "../../lib/dashboard/credentials";
import { forgetInstallationToken, getGitHubInstallationToken } from "../../lib/dashboard/installationToken";
import { messageOf } from "../../lib/dashboard/errors";
import { deepLink } from "../../lib/shell";
import { registerClientCallbacks, useAuthStore } from "../../stores/authStore";
import { setTemplateTokenSource } from "../home/TemplateGrid";

export type TRPCContextValue = {
  client: DashboardClient | null;
  isAuthenticated: boolean;
  initialize(dashboardUrl: string, apiKey: string, bypassSecret?: string | null): void;
  clear(): void;
};

const TRPCContext = createContext<TRPCContextValue | null>(null);

export function TRPCContextProvider({ children }: { children: ReactNode }) {
  const [client, setClient] = useState<DashboardClient | null>(null);

  const initialize = useCallback((dashboardUrl: string, apiKey: string, bypassSecret?: string | null) => {
    forgetInstallationToken();
    setClient(createDashboardClient({ dashboardUrl, apiKey, bypassSecret }));
  }, []);
  const clear = useCallback(() => {
    forgetInstallationToken();
    setClient(null);
  }, []);

  useEffect(() => {
    registerClientCallbacks({ initialize, clear });
    let cancelled = false;
    (async () => {
      try {
        const [apiKey, dashboardUrl, bypassSecret] = await Promise.all([getApiKey(), getDashboardUrl(), getVercelBypassSecret()]);
        if (!cancelled && apiKey && dashboardUrl) initialize(dashboardUrl, apiKey, bypassSecret);
      } catch (error) {
        console.error("[TRPCContext] Failed to load stored credentials:", messageOf(error));
      }
    })();
    let unlisten: (() => void) | null = null;
    deepLink
      .onOpenUrl((urls) => {
        if (Array.isArray(urls) && typeof urls[0] === "string") void useAuthStore.getState().handleDeepLinkCallback(urls[0]);
      })
      .then((stop) => (cancelled ? stop() : (unlisten = stop)))
      .catch((error) => console.error("Failed to setup deep link listener:", messageOf(error)));
    return () => {
      cancelled = true;
      unlisten?.();
      registerClientCallbacks(null);
    };
  }, [initialize, clear]);

  useEffect(() => {
    setTemplateTokenSource(async () => {
      if (client === null) return null;
      const result = await getGitHubInstallationToken(client);
      return result.status === "ok" ? result.token : null;
    });
  }, [client]);

  const value = useMemo(() => ({ client, isAuthenticated: client !== null, initialize, clear }), [client, initialize, clear]);
  return <TRPCContext.Provider value={value}>{children}</TRPCContext.Provider>;
}

export function useTRPC(): TRPCContextValue {
  const value = useContext(TRPCContext);
  if (value === null) throw new Error("useTRPC must be used within TRPCContextProvider");
  return value;
}

export function useTRPCOptional(): TRPCContextValue | undefined {
  return useContext(TRPCContext) ?? undefined;
}
