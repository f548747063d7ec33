// Zoom and fullscreen of the application window. The zoom is not kept:
// every start begins at 1.0.

import { create } from "zustand";
import { toast } from "sonner";
import { appWindow, isInShell } from "../lib/shell";
import { errorToast } from "../lib/errorToast";
import { HOTKEYS, commandTitle, type CommandEntry } from "../lib/hotkeys";
import { t } from "../i18n/translate";

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 3.0;
const STEP = 0.1;

type WindowState = {
  isFullscreen: boolean;
  zoomInitialized: boolean;
  currentZoom: number;
  zoomIn(): Promise<void>;
  zoomOut(): Promise<void>;
  resetZoom(): Promise<void>;
  setZoom(factor: number): Promise<void>;
  toggleFullscreen(): Promise<void>;
  setFullscreen(value: boolean): void;
  initializeZoom(): void;
  getCommands(): CommandEntry[];
};

function setCssZoom(factor: number): void {
  document.documentElement.style.setProperty("zoom", String(factor));
}

// Applies a zoom factor; the result says whether the CSS fallback served.
// Returns null when nothing could be applied.
export async function applyZoom(factor: number): Promise<"webview" | "css" | null> {
  if (!(factor >= MIN_ZOOM && factor <= MAX_ZOOM)) {
    console.error(`Zoom ${factor} is outside ${MIN_ZOOM} to ${MAX_ZOOM}; not applied`);
    return null;
  }
  if (isInShell()) {
    try {
      await appWindow.setZoom(factor);
      return "webview";
    } catch (error) {
      console.error("Failed to set web view zoom:", error);
    }
  }
  try {
    setCssZoom(factor);
    return isInShell() ? "css" : "webview";
  } catch (error) {
    console.error("Failed to set CSS zoom:", error);
    return null;
  }
}

async function stepTo(factor: number, text: string, set: (s: Partial<WindowState>) => void): Promise<void> {
  const how = await applyZoom(factor);
  if (how === null) {
    errorToast(t("StudioStoreErrors", "failedToSetZoom"));
    return;
  }
  toast.success(how === "css" ? t("StudioStore", "toast.zoomCssFallback", { zoom: text }) : text);
  set({ currentZoom: factor });
}

// Zoom changes one after the other: each starts from the factor the one
// before it reached, however long the window takes to answer, so quick
// presses each count.
let zoomTurn: Promise<void> = Promise.resolve();
function inTurn(change: () => Promise<void>): Promise<void> {
  const done = zoomTurn.then(change);
  zoomTurn = done.catch(() => undefined);
  return done;
}

const percent = (factor: number) => t("StudioStore", "toast.zoomLevel", { percentage: Math.round(factor * 100) });

export const useWindowStore = create<WindowState>()((set, get) => ({
  isFullscreen: false,
  zoomInitialized: false,
  currentZoom: 1.0,
  zoomIn: () =>
    inTurn(async () => {
      const next = Math.min(get().currentZoom + STEP, MAX_ZOOM);
      await stepTo(next, percent(next), set);
    }),
  zoomOut: () =>
    inTurn(async () => {
      const next = Math.max(get().currentZoom - STEP, MIN_ZOOM);
      await stepTo(next, percent(next), set);
    }),
  resetZoom: () => inTurn(() => stepTo(1.0, t("StudioStore", "toast.zoomReset"), set)),
  setZoom: (factor) =>
    inTurn(async () => {
      if ((await applyZoom(factor)) !== null) set({ currentZoom: factor });
    }),
  async toggleFullscreen() {
    const next = !get().isFullscreen;
    try {
      await appWindow.setFullscreen(next);
    } catch (error) {
      console.error("Failed to set fullscreen:", error);
      return;
    }
    set({ isFullscreen: next });
  },
  setFullscreen: (value) => set({ isFullscreen: value }),
  initializeZoom() {
    if (get().zoomInitialized) return;
    set({ zoomInitialized: true, currentZoom: 1.0 });
  },
  getCommands() {
    const s = get();
    return [
      { id: "zoom-in", title: commandTitle("zoomIn"), description: "Increase zoom level", hotkey: HOTKEYS.ZOOM_IN, group: "window", action: () => void s.zoomIn() },
      { id: "zoom-out", title: commandTitle("zoomOut"), description: "Decrease zoom level", hotkey: HOTKEYS.ZOOM_OUT, group: "window", action: () => void s.zoomOut() },
      { id: "reset-zoom", title: commandTitle("resetZoom"), description: "Reset zoom to 100%", hotkey: HOTKEYS.ZOOM_RESET, group: "window", action: () => void s.resetZoom() },
      {
        id: "toggle-fullscreen",
        title: commandTitle(s.isFullscreen ? "exitFullscreen" : "enterFullscreen"),
        description: s.isFullscreen ? "Exit fullscreen mode" : "Enter fullscreen mode",
        hotkey: HOTKEYS.FULLSCREEN,
        group: "window",
        action: () => void s.toggleFullscreen(),
      },
    ];
  },
}));
