import { DropdownMenu } from "radix-ui";
import { ExternalLink, LogIn, LogOut, Settings, User, UserX } from "lucide-react";
import { useI18nStore } from "../../i18n/i18nStore";
import { useTranslations } from "../../i18n/I18nProvider";
import { isLanguage } from "../../i18n/catalogs";
import { deploymentSettings } from "../../lib/config";
import { opener } from "../../lib/shell";
import { useSheetStore } from "../../stores/sheetStore";
import { useAuthStore } from "../../stores/authStore";
import { getDashboardUrlOrDefault } from "../../lib/dashboard/credentials";
import { stripTrailingSlashes } from "../../lib/dashboard/authConfig";
import { useUserOptional } from "../dashboard/UserProvider";
import { UpdateMenuItem } from "../update/UpdateMenuItem";
import { itemClass, MenuItem, MenuLabel, MenuSeparator, iconButtonClass, menuContentClass } from "./menu";

export type AccountUser = { name?: string | null; email?: string | null; image?: string | null };

// Two upper-case initials: of the name, else of the e-mail address, else "U".
export function initials(user: AccountUser): string {
  const source = user.name?.trim() || user.email?.trim() || "";
  return source ? source.slice(0, 2).toUpperCase() : "U";
}

export function Avatar({ user }: { user: AccountUser | null }) {
  if (user === null) return <UserX aria-hidden />;
  if (user.image) return <img src={user.image} alt="" className="size-7 rounded-full object-cover" />;
  return (
    <span className="inline-flex size-7 items-center justify-center rounded-full bg-muted text-xs font-semibold" data-testid="avatar-initials">
      {initials(user)}
    </span>
  );
}

const LANGUAGE_NAMES = [
  ["en", "English"],
  ["fr", "Français"],
  ["de", "Deutsch"],
] as const;

function openLink(url: string) {
  opener.openUrl(url).catch((error) => console.error("Failed to open link:", error));
}

async function openAccountSettings(slug: string) {
  openLink(`${stripTrailingSlashes(await getDashboardUrlOrDefault())}/${slug}/settings`);
}

export function AccountMenu() {
  const t = useTranslations("Auth.accountMenu");
  const account = useUserOptional();
  const signedIn = account?.isAuthenticated === true;
  const user = signedIn ? account.user : null;
  const slug = user?.organization?.slug;
  const isSigningOut = useAuthStore((s) => s.isSigningOut);
  const language = useI18nStore((s) => s.i18n);
  const setI18n = useI18nStore((s) => s.setI18n);
  const setConnectAccountOpen = useSheetStore((s) => s.setConnectAccountOpen);
  const links = deploymentSettings().helpLinks;

  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger className={`${iconButtonClass} rounded-full`} aria-label={t("account")}>
        <Avatar user={user} />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={`${menuContentClass} w-64`}>
          <div className="flex items-center gap-2 px-2 py-2">
            <User className="size-4 text-muted-foreground" aria-hidden />
            <div className="min-w-0">
              <p className="truncate text-sm font-medium">{user ? user.name || t("user") : t("notSignedIn")}</p>
              <p className="truncate text-xs text-muted-foreground">{user ? (user.email ?? "") : t("signInToSync")}</p>
            </div>
          </div>
          <MenuSeparator />
          <MenuLabel>{t("account")}</MenuLabel>
          {signedIn && slug && (
            <MenuItem onSelect={() => void openAccountSettings(slug)}>
              <Settings aria-hidden />
              {t("viewAccount")}
            </MenuItem>
          )}
          {!signedIn && (
            <MenuItem onSelect={() => setConnectAccountOpen(true)}>
              <LogIn aria-hidden />
              {t("connectAccount")}
            </MenuItem>
          )}
          <MenuItem disabled={!signedIn || isSigningOut} onSelect={() => void useAuthStore.getState().signOut()}>
            <LogOut aria-hidden />
            {isSigningOut ? t("signingOut") : t("signOut")}
          </MenuItem>
          <MenuSeparator />
          <MenuLabel>{t("language")}</MenuLabel>
          <DropdownMenu.RadioGroup value={language} onValueChange={(v) => isLanguage(v) && void setI18n(v)}>
            {LANGUAGE_NAMES.map(([code, name]) => (
              <DropdownMenu.RadioItem key={code} value={code} className={`${itemClass} pl-8`}>
                <DropdownMenu.ItemIndicator className="absolute left-2 inline-flex size-4 items-center justify-center">
                  <span className="size-2 rounded-full bg-current" />
                </DropdownMenu.ItemIndicator>
                {name}
              </DropdownMenu.RadioItem>
            ))}
          </DropdownMenu.RadioGroup>
          <MenuSeparator />
          <MenuLabel>{t("version")}</MenuLabel>
          <UpdateMenuItem />
          <MenuSeparator />
          <MenuLabel>{t("about")}</MenuLabel>
          {(
            [
              [t("docs"), links.docs],
              ["Discord", links.discord],
              ["GitHub", links.github],
            ] as const
          ).map(([label, url]) => (
            <MenuItem key={label} onSelect={() => openLink(url)}>
              {label}
              <ExternalLink className="ml-auto text-muted-foreground" aria-hidden />
            </MenuItem>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
