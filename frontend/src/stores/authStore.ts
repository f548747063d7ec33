// The sign-in state of the window: the browser sign-in (the system browser,
// back by a deep link) and the manual one (an API key), and signing out.
//
// A browser attempt carries a random `state` and lasts 10 minutes; a link is
// taken only during an attempt, once, from the origin the sign-in was
// opened at and, when it carries a `state`, with that one. The client is
// made and dropped through the callbacks the client context registers.

import { create } from "zustand";
import { toast } from "sonner";
import { errorToast } from "../lib/errorToast";
import { opener } from "../lib/shell";
import { t } from "../i18n/translate";
import { AUTH_CONFIG, stripTrailingSlashes } from "../lib/dashboard/authConfig";
import { clearCredentials, saveCredentials } from "../lib/dashboard/credentials";
import { SignInLinkError, originOf, parseSignInLink } from "../lib/dashboard/deepLink";
import { messageOf } from "../lib/dashboard/errors";
import { verifyApiKey, type AuthErrorType } from "../lib/dashboard/verify";

export type AuthStatus = "idle" | "authenticating" | "verifying" | "success" | "error";

export type AuthState = {
  status: AuthStatus;
  dashboardUrl: string;
  method?: "browser" | "manual";
  error?: string;
  errorType?: AuthErrorType;
  vercelBypassSecret?: string;
};

export type ClientCallbacks = {
  initialize(dashboardUrl: string, apiKey: string, bypassSecret?: string | null): void;
  clear(): void;
};

export const SIGN_IN_ATTEMPT_MS = 10 * 60 * 1000;

type AuthStore = {
  authState: AuthState;
  isSigningOut: boolean;
  isBrowserAuthEnabled(): boolean;
  authenticateWithBrowser(): Promise<void>;
  authenticateManually(apiKey: string, dashboardUrl?: string, bypassSecret?: string): Promise<boolean>;
  handleDeepLinkCallback(link: string): Promise<void>;
  setDashboardUrl(url: string): void;
  setVercelBypassSecret(secret: string): void;
  signOut(): Promise<void>;
  reset(): void;
};

let callbacks: ClientCallbacks | null = null;
export function registerClientCallbacks(next: ClientCallbacks | null): void {
  callbacks = next;
}

// The browser attempt under way.
let attempt: { state: string; origin: string | null; timer: ReturnType<typeof setTimeout> } | null = null;

function endAttempt(): void {
  if (attempt) clearTimeout(attempt.timer);
  attempt = null;
}

function randomState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

const idle = (): AuthState => ({ status: "idle", dashboardUrl: AUTH_CONFIG.defaultDashboardUrl });

export const useAuthStore = create<AuthStore>()((set, get) => {
  const fail = (error?: string, errorType?: AuthErrorType) =>
    set((s) => ({ authState: { ...s.authState, status: "error", error, errorType } }));
  // A verified key that could not be stored (the credentials file cannot be
  // read or written): said, with the store's error naming the file.
  const failToStore = (error: unknown) => {
    const message = messageOf(error);
    fail(message);
    errorToast(t("Auth", "toast.saveFailed"), { description: message });
  };

  return {
    authState: idle(),
    isSigningOut: false,

    isBrowserAuthEnabled: () => AUTH_CONFIG.browserAuthEnabled,

    async authenticateWithBrowser() {
      if (!AUTH_CONFIG.browserAuthEnabled) {
        errorToast(t("Auth", "toast.browserSignInDisabled"));
        return;
      }
      endAttempt();
      const base = AUTH_CONFIG.defaultDashboardUrl;
      const state = randomState();
      const timer = setTimeout(() => {
        if (attempt?.state !== state) return;
        attempt = null;
        if (get().authState.status === "authenticating") set((s) => ({ authState: { ...s.authState, status: "idle" } }));
      }, SIGN_IN_ATTEMPT_MS);
      attempt = { state, origin: originOf(base), timer };
      set((s) => ({ authState: { ...s.authState, status: "authenticating", method: "browser", error: undefined, errorType: undefined } }));
      try {
        await opener.openUrl(`${stripTrailingSlashes(base)}/auth/signin?callback=studio&state=${state}`);
        toast(t("Auth", "toast.openingBrowser"));
      } catch (error) {
        endAttempt();
        const message = messageOf(error);
        fail(message);
        errorToast(t("Auth", "toast.openBrowserFailed"), { description: message });
      }
    },

    async handleDeepLinkCallback(link) {
      const taken = attempt;
      if (taken === null || get().authState.status !== "authenticating") {
        // No sign-in is waiting for a link: nothing changes.
        errorToast(t("Auth", "toast.callbackFailed"), { description: t("Auth", "toast.invalidLink") });
        return;
      }
      endAttempt();
      set((s) => ({ authState: { ...s.authState, status: "verifying", method: "browser", error: undefined, errorType: undefined } }));
      let token: string;
      let url: string;
      try {
        const parsed = parseSignInLink(link);
        if (originOf(parsed.url) === null || originOf(parsed.url) !== taken.origin) throw new SignInLinkError("invalidLink");
        if (parsed.state !== null && parsed.state !== taken.state) throw new SignInLinkError("invalidLink");
        ({ token, url } = parsed);
      } catch (error) {
        const message = messageOf(error);
        fail(message);
        errorToast(t("Auth", "toast.callbackFailed"), { description: error instanceof SignInLinkError ? t("Auth", `toast.${error.reason}`) : message });
        return;
      }
      const result = await verifyApiKey(token, url);
      if (!result.success) {
        fail(result.error, result.errorType);
        return;
      }
      try {
        await saveCredentials(token, url);
      } catch (error) {
        failToStore(error);
        return;
      }
      set((s) => ({ authState: { ...s.authState, status: "success", dashboardUrl: url } }));
      callbacks?.initialize(url, token);
    },

    async authenticateManually(apiKey, dashboardUrl, bypassSecret) {
      endAttempt();
      const url = stripTrailingSlashes(dashboardUrl ?? get().authState.dashboardUrl);
      const secret = bypassSecret ?? get().authState.vercelBypassSecret;
      set((s) => ({ authState: { ...s.authState, status: "verifying", method: "manual", error: undefined, errorType: undefined } }));
      const result = await verifyApiKey(apiKey, url, secret);
      if (!result.success) {
        fail(result.error, result.errorType);
        return false;
      }
      const key = apiKey.trim();
      try {
        await saveCredentials(key, url, secret);
      } catch (error) {
        failToStore(error);
        return false;
      }
      set((s) => ({ authState: { ...s.authState, status: "success", dashboardUrl: url, vercelBypassSecret: secret || undefined } }));
      callbacks?.initialize(url, key, secret);
      return true;
    },

    setDashboardUrl: (url) => set((s) => ({ authState: { ...s.authState, dashboardUrl: url } })),
    setVercelBypassSecret: (secret) => set((s) => ({ authState: { ...s.authState, vercelBypassSecret: secret } })),

    async signOut() {
      set({ isSigningOut: true });
      try {
        await clearCredentials();
        callbacks?.clear();
        endAttempt();
        set({ authState: idle(), isSigningOut: false });
        toast.success(t("Auth", "toast.signedOut"));
      } catch (error) {
        set({ isSigningOut: false });
        console.error("Sign out error:", messageOf(error));
        errorToast(t("Auth", "toast.signOutFailed"));
      }
    },

    reset() {
      endAttempt();
      set({ authState: idle() });
    },
  };
});
