import { useEffect } from "react";
import { Link } from "react-router";
import { Search } from "lucide-react";
import { Tooltip } from "radix-ui";
import { useTranslations } from "../../i18n/I18nProvider";
import { useWindowStore } from "../../stores/windowStore";
import { HOTKEYS } from "../../lib/hotkeys";
import { HotkeyKeys } from "../HotkeyKeys";
import { WindowMenu } from "./WindowMenu";
import { AccountMenu } from "./AccountMenu";
import { ProcedureSwitcher } from "./ProcedureSwitcher";
import { ReportsButton } from "../reports/ReportsButton";
import { UpdateRestartButton } from "../update/UpdateRestartButton";

// Opens the command palette once it exists; until then the button is inert.
export type HeaderProps = { onSearch?: () => void };

export function Header({ onSearch }: HeaderProps) {
  const t = useTranslations("StudioPage.components.header");
  useEffect(() => useWindowStore.getState().initializeZoom(), []);
  return (
    <Tooltip.Provider delayDuration={0}>
      <header className="sticky top-0 z-40 h-14 shrink-0 border-b bg-background" data-testid="app-header">
        <div className="mx-auto flex h-full max-w-4xl items-center gap-3 px-4">
          <Link to="/" aria-label={t("home")} className="shrink-0">
            <img src="/icon.png" alt="" width={24} height={24} className="size-6" />
          </Link>
          <ProcedureSwitcher />
          <div className="hidden flex-1 justify-center sm:flex">
            <button
              type="button"
              onClick={onSearch}
              className="inline-flex h-9 w-full max-w-sm items-center gap-2 rounded-md border bg-muted/40 px-3 text-sm text-muted-foreground hover:bg-accent"
            >
              <Search className="size-4" aria-hidden />
              <span className="flex-1 text-left">{t("search")}</span>
              <HotkeyKeys chord={HOTKEYS.COMMAND_PALETTE} />
            </button>
          </div>
          <div className="ml-auto flex items-center gap-1 sm:ml-0">
            <UpdateRestartButton />
            <ReportsButton />
            <WindowMenu />
            <AccountMenu />
          </div>
        </div>
      </header>
    </Tooltip.Provider>
  );
}
