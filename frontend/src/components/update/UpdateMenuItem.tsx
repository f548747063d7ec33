// The account menu's "Version" item: what the update store is doing, and
// the action that fits it.

import type { ReactNode } from "react";
import { BadgeAlert, BadgeCheck, BadgeHelp, LoaderCircle } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { useUpdateStore, type UpdateState } from "../../stores/updateStore";
import { MenuItem } from "../header/menu";

export type VersionItem =
  | { kind: "downloading"; percentage: number | null }
  | { kind: "ready" }
  | { kind: "checking" }
  | { kind: "latest"; version: string }
  | { kind: "check" };

// The first matching row. "Latest" needs a check that reached the update
// endpoint; before one, or after one that did not, the item offers a check.
export function versionItem(info: UpdateState): VersionItem {
  if (info.status === "downloading" && info.downloadProgress) return { kind: "downloading", percentage: info.downloadProgress.percentage };
  if (info.status === "ready") return { kind: "ready" };
  if (info.status === "checking") return { kind: "checking" };
  if (info.status === "up-to-date" && info.lastChecked) return { kind: "latest", version: info.currentVersion || "Unknown" };
  return { kind: "check" };
}

export function UpdateMenuItem() {
  const t = useTranslations("Auth.accountMenu");
  const item = versionItem(useUpdateStore((s) => s.updateInfo));
  const { checkForUpdates, applyUpdate } = useUpdateStore.getState();
  const check = () => void checkForUpdates();
  const spinner = <LoaderCircle className="animate-spin" aria-hidden />;
  // Icon, text and action (none: disabled) of each kind.
  const [icon, text, onSelect]: [ReactNode, string, (() => void) | undefined] =
    item.kind === "downloading"
      ? [spinner, t("downloading", { percentage: item.percentage ?? "..." }), undefined]
      : item.kind === "ready"
        ? [<BadgeAlert aria-hidden />, t("restartToInstall"), () => void applyUpdate()]
        : item.kind === "checking"
          ? [spinner, t("checkingForUpdates"), undefined]
          : item.kind === "latest"
            ? [<BadgeCheck aria-hidden />, t("latestVersion", { version: item.version }), check]
            : [<BadgeHelp aria-hidden />, t("checkForUpdates"), check];
  return (
    <MenuItem disabled={!onSelect} onSelect={onSelect} data-testid="update-menu-item">
      {icon}
      {text}
    </MenuItem>
  );
}
