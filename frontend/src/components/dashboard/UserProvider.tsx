// The signed-in user: `user.list` with `current` each time the client
// changes (and on `refetch`). A failed lookup is not retried by itself.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { fetchCurrentUser, type DashboardUser } from "../../lib/dashboard/procedures";
import { messageOf } from "../../lib/dashboard/errors";
import { useTRPC } from "./TRPCContext";
import { identifyUser } from "../../lib/analytics";

export type UserContextValue = {
  user: DashboardUser | null;
  isLoading: boolean;
  error: Error | null;
  isAuthenticated: boolean;
  refetch(): Promise<void>;
};

const UserContext = createContext<UserContextValue | null>(null);

export function UserProvider({ children }: { children: ReactNode }) {
  const { client } = useTRPC();
  const [user, setUser] = useState<DashboardUser | null>(null);
  const [isLoading, setIsLoading] = useState(false);
  const [error, setError] = useState<Error | null>(null);
  // Only the latest lookup's answer is applied.
  const generation = useRef(0);

  const lookUp = useCallback(async () => {
    const mine = ++generation.current;
    setIsLoading(true);
    setError(null);
    try {
      const found = client ? await fetchCurrentUser(client) : null;
      if (mine !== generation.current) return;
      setUser(found);
      if (found) identifyUser(found);
    } catch (failure) {
      if (mine !== generation.current) return;
      console.error("[UserProvider] Error fetching user:", messageOf(failure));
      setError(failure instanceof Error ? failure : new Error(messageOf(failure)));
      setUser(null);
    } finally {
      if (mine === generation.current) setIsLoading(false);
    }
  }, [client]);

  useEffect(() => void lookUp(), [lookUp]);

  const value = useMemo(
    () => ({ user, isLoading, error, isAuthenticated: client !== null && user !== null && error === null, refetch: lookUp }),
    [user, isLoading, error, client, lookUp],
  );
  return <UserContext.Provider value={value}>{children}</UserContext.Provider>;
}

export function useUser(): UserContextValue {
  const value = useContext(UserContext);
  if (value === null) throw new Error("useUser must be used within UserProvider");
  return value;
}

export function useUserOptional(): UserContextValue | undefined {
  return useContext(UserContext) ?? undefined;
}
