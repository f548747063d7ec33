// The account sheet: sign in with the browser or with an API key. Its
// completion step runs whenever a sign-in succeeds, open or not.

import { useEffect, useState, type KeyboardEvent } from "react";
import { Cloud, Eye, EyeOff, Key, Loader2, LogIn, Pencil, Shield } from "lucide-react";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { Field, TextInput, buttonClass, smallIconButtonClass } from "../forms/controls";
import { useTranslations } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";
import { useAuthStore } from "../../stores/authStore";
import { AUTH_CONFIG, isVercelPreviewUrl } from "../../lib/dashboard/authConfig";
import { getApiKey, getVercelBypassSecret } from "../../lib/dashboard/credentials";
import { messageOf } from "../../lib/dashboard/errors";
import { useTRPC } from "../dashboard/TRPCContext";

const primaryButtonClass =
  "inline-flex h-9 w-full items-center justify-center gap-2 rounded-md bg-primary px-4 text-sm font-medium text-primary-foreground shadow-xs hover:bg-primary/90 disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4";

export function ConnectAccountSheet() {
  const t = useTranslations("ConnectAccountSheet");
  const open = useSheetStore((s) => s.connectAccountOpen);
  const setOpen = useSheetStore((s) => s.setConnectAccountOpen);
  const authState = useAuthStore((s) => s.authState);
  const browserEnabled = useAuthStore((s) => s.isBrowserAuthEnabled)();
  const { initialize } = useTRPC();

  const [dashboardUrl, setDashboardUrl] = useState(() => AUTH_CONFIG.defaultDashboardUrl);
  const [urlEditable, setUrlEditable] = useState(false);
  const [advanced, setAdvanced] = useState(false);
  const [apiKey, setApiKey] = useState("");
  const [showKey, setShowKey] = useState(false);
  const [bypassSecret, setBypassSecret] = useState("");

  const { status, errorType } = authState;
  const verifying = status === "verifying";

  // While open, the store's address follows the field.
  useEffect(() => {
    if (open) useAuthStore.getState().setDashboardUrl(dashboardUrl || AUTH_CONFIG.defaultDashboardUrl);
  }, [open, dashboardUrl]);

  // The address refused for plain HTTP is shown under its field.
  useEffect(() => {
    if (status === "error" && errorType === "https_required") setAdvanced(true);
  }, [status, errorType]);

  // Completion of either sign-in.
  useEffect(() => {
    if (status !== "success") return;
    const address = authState.dashboardUrl;
    (async () => {
      try {
        const [key, secret] = await Promise.all([getApiKey(), getVercelBypassSecret()]);
        if (key) initialize(address, key, secret);
      } catch (error) {
        console.error("[ConnectAccountSheet] Failed to initialize TRPC client:", messageOf(error));
      }
      setApiKey("");
      setDashboardUrl(AUTH_CONFIG.defaultDashboardUrl);
      setOpen(false);
      useAuthStore.getState().reset();
    })();
  }, [status, authState.dashboardUrl, initialize, setOpen]);

  const submit = () => {
    if (verifying || apiKey.trim() === "") return;
    void useAuthStore.getState().authenticateManually(apiKey, dashboardUrl || undefined, bypassSecret || undefined);
  };
  const onEnter = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter" && !verifying) submit();
  };

  const isError = status === "error" && errorType !== undefined;
  const keyRing = isError && (errorType === "invalid_credentials" || errorType === "wrong_api_key_type");
  const urlRing = isError && !keyRing;
  const keyLine =
    !isError || errorType === "https_required"
      ? null
      : errorType === "wrong_api_key_type"
        ? t("manualSignIn.wrongApiKeyTypeStudio.description")
        : errorType === "invalid_format"
          ? t("manualSignIn.invalidFormat")
          : errorType === "invalid_credentials"
            ? t("manualSignIn.invalidCredentials")
            : t("manualSignIn.connectionError");

  return (
    <SheetLayout
      open={open}
      onOpenChange={setOpen}
      title={t("browserSignIn.title")}
      description={t("browserSignIn.availableDescription")}
      icon={<LogIn />}
    >
      {browserEnabled && (
        <SheetSection title={t("browserSignIn.title")} icon={<Cloud />} defaultExpanded>
          <div className="flex flex-col items-center gap-3 rounded-md border border-dashed p-6 text-center">
            <Cloud className="size-8 text-muted-foreground" aria-hidden />
            <p className="font-medium">{t("browserSignIn.availableTitle")}</p>
            <p className="text-sm text-muted-foreground">{t("browserSignIn.availableDescription")}</p>
            <button
              type="button"
              className={buttonClass}
              disabled={status === "authenticating"}
              onClick={() => void useAuthStore.getState().authenticateWithBrowser()}
              data-testid="browser-sign-in"
            >
              {status === "authenticating" ? (
                <>
                  <Loader2 className="animate-spin" aria-hidden />
                  {t("browserSignIn.openingBrowser")}
                </>
              ) : (
                <>
                  <LogIn aria-hidden />
                  {t("browserSignIn.signInButton")}
                </>
              )}
            </button>
          </div>
        </SheetSection>
      )}
      <SheetSection title={t("manualSignIn.title")} icon={<Key />} defaultExpanded={!browserEnabled}>
        <div className="flex flex-col gap-4">
          <p className="text-sm text-muted-foreground">{t("manualSignIn.description")}</p>
          {advanced && (
            <Field label={t("manualSignIn.dashboardUrl.label")} description={t("manualSignIn.dashboardUrl.description")} htmlFor="dashboard-url">
              <div className="flex items-center gap-1">
                <div className="relative flex-1">
                  <Cloud className="pointer-events-none absolute top-2.5 left-2.5 size-4 text-muted-foreground" aria-hidden />
                  <TextInput
                    id="dashboard-url"
                    data-testid="dashboard-url"
                    className="pl-8"
                    value={dashboardUrl}
                    readOnly={!urlEditable}
                    aria-invalid={urlRing || undefined}
                    placeholder={t("manualSignIn.dashboardUrl.placeholder")}
                    onChange={(e) => setDashboardUrl(e.target.value)}
                  />
                </div>
                <button type="button" className={smallIconButtonClass} aria-label={t("manualSignIn.editDashboardUrl")} onClick={() => setUrlEditable((v) => !v)}>
                  <Pencil aria-hidden />
                </button>
              </div>
              {status === "error" && errorType === "https_required" && (
                <p className="text-sm text-destructive" data-testid="https-required">
                  {t("manualSignIn.httpsRequired")}
                </p>
              )}
            </Field>
          )}
          <Field label={t("manualSignIn.apiKey.label")} description={t("manualSignIn.apiKey.description")} htmlFor="api-key">
            <div className="relative">
              <TextInput
                id="api-key"
                data-testid="api-key"
                type={showKey ? "text" : "password"}
                className="pr-10 font-mono"
                value={apiKey}
                autoComplete="off"
                aria-invalid={keyRing || undefined}
                placeholder={t("manualSignIn.apiKey.placeholder")}
                onChange={(e) => setApiKey(e.target.value)}
                onKeyDown={onEnter}
              />
              <button
                type="button"
                className={`${smallIconButtonClass} absolute top-0.5 right-0.5`}
                aria-label={t(showKey ? "manualSignIn.hideApiKey" : "manualSignIn.showApiKey")}
                onClick={() => setShowKey((v) => !v)}
              >
                {showKey ? <EyeOff aria-hidden /> : <Eye aria-hidden />}
              </button>
            </div>
            {keyLine !== null && (
              <p className="text-sm text-destructive" data-testid="sign-in-error">
                {keyLine}
              </p>
            )}
          </Field>
          {isVercelPreviewUrl(dashboardUrl) && (
            <Field
              label={t("manualSignIn.bypassSecret.label")}
              description={t("manualSignIn.bypassSecret.description")}
              htmlFor="bypass-secret"
            >
              <div className="relative">
                <Shield className="pointer-events-none absolute top-2.5 left-2.5 size-4 text-muted-foreground" aria-hidden />
                <TextInput
                  id="bypass-secret"
                  type="password"
                  className="pl-8"
                  value={bypassSecret}
                  autoComplete="off"
                  placeholder={t("manualSignIn.bypassSecret.placeholder")}
                  onChange={(e) => setBypassSecret(e.target.value)}
                  onKeyDown={onEnter}
                />
              </div>
            </Field>
          )}
          <button type="button" className={primaryButtonClass} disabled={verifying || apiKey.trim() === ""} onClick={submit} data-testid="manual-sign-in">
            {verifying ? (
              <>
                <Loader2 className="animate-spin" aria-hidden />
                {t("manualSignIn.signingIn")}
              </>
            ) : (
              t("manualSignIn.signInButton")
            )}
          </button>
          {!advanced && (
            <div className="flex justify-end">
              <button type="button" className="text-xs text-muted-foreground underline-offset-4 hover:underline" onClick={() => setAdvanced(true)}>
                {t("manualSignIn.advanced")}
              </button>
            </div>
          )}
        </div>
      </SheetSection>
    </SheetLayout>
  );
}
