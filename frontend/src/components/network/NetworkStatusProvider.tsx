// Online state: the browser's online and offline events, and a ping of the
// dashboard address now and every 30 seconds.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { deploymentSettings } from "../../lib/config";
import { getOrCreateStore } from "../../lib/settingsStore";
import { CREDENTIALS_FILE } from "../../lib/dashboard/credentials";

export const PING_INTERVAL_MS = 30_000;
export const PING_TIMEOUT_MS = 5_000;

export type NetworkStatus = {
  isOnline: boolean;
  isChecking: boolean;
  lastChecked: Date | null;
  checkConnection(): Promise<boolean>;
};

const NetworkStatusContext = createContext<NetworkStatus | null>(null);

export async function ping(url: string): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), PING_TIMEOUT_MS);
  try {
    await fetch(url, { method: "HEAD", mode: "no-cors", cache: "no-store", signal: controller.signal });
    return true;
  } catch (error) {
    console.warn("[useNetworkStatus] Ping failed:", error);
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export function NetworkStatusProvider({ children, url }: { children: ReactNode; url?: string }) {
  const [stored, setStored] = useState<string | null>(null);
  const address = url ?? stored ?? deploymentSettings().defaultDashboardUrl;
  const [isOnline, setIsOnline] = useState(() => navigator.onLine);
  const [isChecking, setIsChecking] = useState(false);
  const [lastChecked, setLastChecked] = useState<Date | null>(null);
  const mounted = useRef(true);

  const checkConnection = useCallback(async () => {
    setIsChecking(true);
    const online = await ping(address);
    if (mounted.current) {
      setIsOnline(online);
      setIsChecking(false);
      setLastChecked(new Date());
    }
    return online;
  }, [address]);

  useEffect(() => {
    mounted.current = true;
    const on = () => setIsOnline(true);
    const off = () => setIsOnline(false);
    window.addEventListener("online", on);
    window.addEventListener("offline", off);
    return () => {
      mounted.current = false;
      window.removeEventListener("online", on);
      window.removeEventListener("offline", off);
    };
  }, []);

  // The stored dashboard address replaces the default once read; a failure
  // keeps the default silently.
  useEffect(() => {
    if (url !== undefined) return;
    let cancelled = false;
    getOrCreateStore(CREDENTIALS_FILE)
      .then((s) => s.get("dashboard_url"))
      .then(({ value }) => {
        if (!cancelled && typeof value === "string" && value !== "") setStored(value);
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
    };
  }, [url]);

  useEffect(() => {
    void checkConnection();
    const timer = setInterval(() => void checkConnection(), PING_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [checkConnection]);

  const value = useMemo(() => ({ isOnline, isChecking, lastChecked, checkConnection }), [isOnline, isChecking, lastChecked, checkConnection]);
  return <NetworkStatusContext.Provider value={value}>{children}</NetworkStatusContext.Provider>;
}

export function useNetworkStatusContext(): NetworkStatus {
  const value = useContext(NetworkStatusContext);
  if (value === null) throw new Error("useNetworkStatusContext must be used within NetworkStatusProvider");
  return value;
}

export function useNetworkStatusOptional(): NetworkStatus | undefined {
  return useContext(NetworkStatusContext) ?? undefined;
}
