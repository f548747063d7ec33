import { useEffect, useState } from "react";
import { DropdownMenu, Slider } from "radix-ui";
import { AppWindow, Maximize, Minimize, Moon, RotateCcw, Sun, ZoomIn, ZoomOut } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { useTheme } from "../theme/ThemeProvider";
import { useWindowStore, applyZoom } from "../../stores/windowStore";
import { HOTKEYS } from "../../lib/hotkeys";
import { HotkeyKeys } from "../HotkeyKeys";
import { IconTip, MenuItem, MenuLabel, MenuSeparator, iconButtonClass, menuContentClass } from "./menu";

export function WindowMenu() {
  const t = useTranslations("StudioPage.components.windowMenu");
  const { theme, setTheme } = useTheme();
  const [mounted, setMounted] = useState(false);
  const isFullscreen = useWindowStore((s) => s.isFullscreen);
  const { zoomIn, zoomOut, resetZoom, toggleFullscreen } = useWindowStore.getState();
  // The slider keeps its own value, starting at 100 on every mount.
  const [slider, setSlider] = useState(100);

  useEffect(() => setMounted(true), []);
  const showLight = !mounted || theme === "dark";

  return (
    <DropdownMenu.Root>
      <IconTip label={t("settings")}>
        <DropdownMenu.Trigger className={iconButtonClass} aria-label={t("settings")}>
          <AppWindow aria-hidden />
        </DropdownMenu.Trigger>
      </IconTip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="end" sideOffset={6} className={`${menuContentClass} w-56`}>
          <MenuLabel>{t("window")}</MenuLabel>
          <MenuItem onSelect={() => setTheme(theme === "dark" ? "light" : "dark")}>
            {showLight ? <Sun aria-hidden /> : <Moon aria-hidden />}
            {showLight ? t("lightMode") : t("darkMode")}
            <HotkeyKeys chord={HOTKEYS.TOGGLE_THEME} />
          </MenuItem>
          <MenuItem onSelect={() => void toggleFullscreen()}>
            {isFullscreen ? <Minimize aria-hidden /> : <Maximize aria-hidden />}
            {isFullscreen ? t("exitFullscreen") : t("fullscreen")}
            <HotkeyKeys chord={HOTKEYS.FULLSCREEN} />
          </MenuItem>
          <MenuSeparator />
          <MenuLabel>{t("zoom")}</MenuLabel>
          <MenuItem onSelect={() => void zoomIn()}>
            <ZoomIn aria-hidden />
            {t("zoomIn")}
            <HotkeyKeys chord={HOTKEYS.ZOOM_IN} />
          </MenuItem>
          <MenuItem onSelect={() => void zoomOut()}>
            <ZoomOut aria-hidden />
            {t("zoomOut")}
            <HotkeyKeys chord={HOTKEYS.ZOOM_OUT} />
          </MenuItem>
          <MenuItem onSelect={() => void resetZoom()}>
            <RotateCcw aria-hidden />
            {t("resetZoom")}
            <HotkeyKeys chord={HOTKEYS.ZOOM_RESET} />
          </MenuItem>
          <div className="flex items-center gap-2 px-2 py-2" onKeyDown={(e) => e.stopPropagation()}>
            <ZoomOut className="size-4 shrink-0 text-muted-foreground" aria-hidden />
            <Slider.Root
              className="relative flex h-5 flex-1 touch-none select-none items-center"
              min={75}
              max={150}
              step={5}
              value={[slider]}
              aria-label={t("zoomLevel")}
              onValueChange={([v]) => {
                setSlider(v);
                applyZoom(v / 100).then(
                  (how) => how === null && console.error("Failed to set zoom:", v / 100),
                  (error) => console.error("Failed to set zoom:", error),
                );
              }}
            >
              <Slider.Track className="relative h-1.5 grow overflow-hidden rounded-full bg-muted">
                <Slider.Range className="absolute h-full bg-primary" />
              </Slider.Track>
              <Slider.Thumb className="block size-4 rounded-full border border-primary bg-background shadow" />
            </Slider.Root>
            <ZoomIn className="size-4 shrink-0 text-muted-foreground" aria-hidden />
            <span className="w-10 text-right text-xs tabular-nums" data-testid="zoom-slider-value">
              {slider}%
            </span>
          </div>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
