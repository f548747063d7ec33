// The header's restart button: shown only while a downloaded update waits
// to be installed.

import { RotateCw } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { useUpdateStore } from "../../stores/updateStore";
import { IconTip, iconButtonClass } from "../header/menu";

export function UpdateRestartButton() {
  const t = useTranslations("StudioPage.components.header");
  const ready = useUpdateStore((s) => s.updateInfo.status === "ready");
  const version = useUpdateStore((s) => s.updateInfo.newVersion ?? "Unknown");
  if (!ready) return null;
  const label = t("restartToInstall", { version });
  return (
    <IconTip label={label}>
      <button
        type="button"
        aria-label={label}
        onClick={() => void useUpdateStore.getState().applyUpdate()}
        className={`${iconButtonClass} relative`}
        data-testid="header-update-restart"
      >
        <RotateCw aria-hidden />
        <span className="absolute top-1.5 right-1.5 size-2 rounded-full bg-blue-500" />
      </button>
    </IconTip>
  );
}
