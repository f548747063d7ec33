import { useEffect, useState } from "react";
import { WifiOff, X } from "lucide-react";
import { useNetworkStatusContext } from "./network/NetworkStatusProvider";
import { useTranslations } from "../i18n/I18nProvider";

const DISMISSED_KEY = "offline-banner-dismissed";

export function OfflineBanner() {
  const t = useTranslations("OfflineBanner");
  const { isOnline } = useNetworkStatusContext();
  const [mounted, setMounted] = useState(false);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    setDismissed(localStorage.getItem(DISMISSED_KEY) === "true");
    setMounted(true);
  }, []);

  useEffect(() => {
    if (!isOnline) return;
    // Back online: the next loss of connection shows the banner again.
    localStorage.removeItem(DISMISSED_KEY);
    setDismissed(false);
  }, [isOnline]);

  if (!mounted || isOnline || dismissed) return null;
  return (
    <div
      role="alert"
      className="flex w-full items-center gap-3 border-b border-amber-500/40 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:bg-amber-950/60 dark:text-amber-100"
    >
      <WifiOff className="size-4 shrink-0" aria-hidden />
      <p className="flex-1">{t("message")}</p>
      <button
        type="button"
        aria-label={t("dismiss")}
        className="rounded p-1 hover:bg-amber-500/20"
        onClick={() => {
          localStorage.setItem(DISMISSED_KEY, "true");
          setDismissed(true);
        }}
      >
        <X className="size-4" aria-hidden />
      </button>
    </div>
  );
}
