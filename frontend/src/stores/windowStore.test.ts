import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "sonner";
import { installMemoryShell, type MemoryShell } from "../testing/memoryShell";
import { inLanguage } from "../testing/renderIn";
import { useI18nStore } from "../i18n/i18nStore";
import { setInShell } from "../lib/shell";
import { useWindowStore } from "./windowStore";

let shell: MemoryShell;
const applied = () => shell.calls.filter((c) => c.command === "plugin:webview|set_webview_zoom").map((c) => c.args?.value as number);

beforeEach(() => {
  shell = installMemoryShell();
  shell.handlers.set("plugin:webview|set_webview_zoom", () => null);
  shell.handlers.set("plugin:window|set_fullscreen", () => null);
  setInShell(true);
  useWindowStore.setState({ currentZoom: 1.0, zoomInitialized: false, isFullscreen: false });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  useI18nStore.setState({ i18n: "en" });
  vi.restoreAllMocks();
  Reflect.deleteProperty(globalThis, "document");
});

describe("window store", () => {
  it("steps by 0.1 within 0.5 to 3.0", async () => {
    for (let i = 0; i < 25; i++) await useWindowStore.getState().zoomIn();
    expect(useWindowStore.getState().currentZoom).toBe(3.0);
    expect(Math.max(...applied())).toBe(3.0);
    for (let i = 0; i < 30; i++) await useWindowStore.getState().zoomOut();
    expect(useWindowStore.getState().currentZoom).toBe(0.5);
    expect(Math.min(...applied())).toBe(0.5);
    expect(applied()[0]).toBeCloseTo(1.1);
  });

  it("counts every step pressed while the window is still answering the one before", async () => {
    shell.handlers.set("plugin:webview|set_webview_zoom", () => new Promise((r) => setTimeout(() => r(null), 20)));
    const { zoomIn, zoomOut } = useWindowStore.getState();
    await Promise.all([zoomIn(), zoomIn(), zoomIn(), zoomOut(), zoomIn()]);
    expect(useWindowStore.getState().currentZoom).toBeCloseTo(1.3);
    expect(applied().map((f) => Math.round(f * 10))).toEqual([11, 12, 13, 12, 13]);
  });

  it.each([0.4, 3.01, Number.NaN])("never applies %d", async (factor) => {
    await useWindowStore.getState().setZoom(factor);
    expect(applied()).toEqual([]);
    expect(useWindowStore.getState().currentZoom).toBe(1.0);
  });

  it("flips fullscreen only when the window took it", async () => {
    await useWindowStore.getState().toggleFullscreen();
    expect(useWindowStore.getState().isFullscreen).toBe(true);
    expect(shell.calls.at(-1)?.args).toEqual({ label: "main", value: true });
    shell.handlers.set("plugin:window|set_fullscreen", () => {
      throw "no window";
    });
    await useWindowStore.getState().toggleFullscreen();
    expect(useWindowStore.getState().isFullscreen).toBe(true);
  });

  it("initialises the zoom once", () => {
    useWindowStore.getState().initializeZoom();
    useWindowStore.setState({ currentZoom: 2 });
    useWindowStore.getState().initializeZoom();
    expect(useWindowStore.getState()).toMatchObject({ zoomInitialized: true, currentZoom: 2 });
  });
});

describe("the zoom's toasts", () => {
  // The page's document, whose zoom the fallback sets.
  const page = () => {
    const zoom: string[] = [];
    Object.assign(globalThis, { document: { documentElement: { style: { setProperty: (_: string, value: string) => zoom.push(value) } } } });
    return zoom;
  };
  const refuseWebView = () =>
    shell.handlers.set("plugin:webview|set_webview_zoom", () => {
      throw "no web view";
    });

  it.each([
    ["en", "Zoom: 110%", "Zoom: 90% (CSS fallback)", "Failed to set zoom level"],
    ["fr", "Zoom : 110 %", "Zoom : 90 % (repli CSS)", "Impossible de régler le niveau de zoom"],
    ["de", "Zoom: 110 %", "Zoom: 90 % (CSS-Ersatz)", "Zoomstufe konnte nicht eingestellt werden"],
  ] as const)("say the new zoom, the fallback and a failure in the language in force (%s)", async (language, stepped, fallback, failed) => {
    await inLanguage(language);
    const success = vi.spyOn(toast, "success");
    const error = vi.spyOn(toast, "error");
    await useWindowStore.getState().zoomIn();
    expect(success).toHaveBeenLastCalledWith(stepped);

    refuseWebView();
    const zoom = page();
    useWindowStore.setState({ currentZoom: 1.0 });
    await useWindowStore.getState().zoomOut();
    expect(zoom).toEqual(["0.9"]);
    expect(success).toHaveBeenLastCalledWith(fallback);

    // Neither the web view nor the page takes it.
    Reflect.deleteProperty(globalThis, "document");
    await useWindowStore.getState().zoomIn();
    expect(error).toHaveBeenCalledWith(failed, expect.anything());
    expect(useWindowStore.getState().currentZoom).toBe(0.9);
  });
});
