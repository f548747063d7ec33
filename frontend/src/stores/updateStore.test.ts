import { beforeEach, describe, expect, it, vi } from "vitest";
import { setShellTransport, type ShellEvent } from "../shell";
import { useUpdateStore, scheduleUpdateChecks, type UpdateState } from "./updateStore";
import { versionItem } from "../components/update/UpdateMenuItem";
import { inLanguage } from "../testing/renderIn";
import { useI18nStore } from "../i18n/i18nStore";

const toasts = vi.hoisted(() => [] as { kind: string; title?: unknown; options?: Record<string, any> }[]);
vi.mock("sonner", () => {
  const record = (kind: string) => (title: unknown, options?: Record<string, any>) => {
    toasts.push({ kind, title, options });
    return options?.id ?? toasts.length;
  };
  return { toast: Object.assign(record("message"), { loading: record("loading"), success: record("success"), error: record("error"), dismiss: (id: unknown) => toasts.push({ kind: "dismiss", title: id }) }) };
});

type Answer = unknown | Error;
let answers: Record<string, Answer>;
let calls: string[];
// What the download sends before it answers (its own channel filled in).
let progress: Record<string, unknown>[];
let listeners: ((e: ShellEvent<unknown>) => void)[];

beforeEach(() => {
  toasts.length = 0;
  calls = [];
  progress = [];
  listeners = [];
  answers = {
    "plugin:app|version": "1.4.3",
    "plugin:updater|check": { rid: 7, version: "1.5.0", currentVersion: "1.4.3", body: "Faster" },
    "plugin:updater|download": null,
    "plugin:updater|install": null,
    "plugin:process|restart": null,
  };
  setShellTransport({
    async invoke(command, args) {
      calls.push(command);
      await Promise.resolve();
      if (command === "plugin:updater|download") {
        for (const p of progress) for (const l of listeners) l({ event: "updater-download-progress", payload: { ...p, channel: args?.onEvent } });
        // A stray event of another download changes nothing.
        for (const l of listeners) l({ event: "updater-download-progress", payload: { event: "Progress", data: { chunkLength: 999 }, channel: -1 } });
      }
      const answer = answers[command];
      if (answer instanceof Error) throw answer.message;
      return answer;
    },
    listen: async (_event, handler) => {
      listeners.push(handler);
      return () => (listeners = listeners.filter((l) => l !== handler));
    },
    once: async () => () => {},
    emit: async () => {},
  });
  useUpdateStore.setState({ updateInfo: { status: "up-to-date", currentVersion: "" } });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

const info = () => useUpdateStore.getState().updateInfo;
const count = (command: string) => calls.filter((c) => c === command).length;
const started = (contentLength: number | null) => ({ event: "Started", data: { contentLength } });
const chunk = (chunkLength: number) => ({ event: "Progress", data: { chunkLength } });

describe("update store", () => {
  it("downloads an offered release at once, with percentages, and offers the restart", async () => {
    progress = [started(400), chunk(100), chunk(1), chunk(299), { event: "Finished" }];
    await useUpdateStore.getState().checkForUpdates();
    expect(info()).toMatchObject({ status: "ready", currentVersion: "1.4.3", newVersion: "1.5.0", releaseNotes: "Faster", downloadProgress: null });
    expect(toasts.map((t) => [t.kind, t.title, t.options?.description, t.options?.id])).toEqual([
      ["loading", "Downloading update...", "0%", "update-download"],
      ["loading", "Downloading update...", "25%", "update-download"],
      ["loading", "Downloading update...", "100%", "update-download"],
      ["success", "ZintRover updated", "Restart to apply the update", "update-download"],
    ]);
    const done = toasts.at(-1)!.options!;
    expect(done.duration).toBe(Number.POSITIVE_INFINITY);
    expect(done.action.label).toBe("Restart");
    done.action.onClick();
    await vi.waitFor(() => expect(count("plugin:process|restart")).toBe(1));
    expect(calls.slice(-2)).toEqual(["plugin:updater|install", "plugin:process|restart"]);
  });

  it("without a length keeps the toast at 0% and the item at an unknown percentage", async () => {
    progress = [started(null), chunk(50)];
    let seen: UpdateState | undefined;
    const stop = useUpdateStore.subscribe((s) => s.updateInfo.downloadProgress?.downloaded === 50 && (seen = s.updateInfo));
    await useUpdateStore.getState().checkForUpdates();
    stop();
    expect(versionItem(seen!)).toEqual({ kind: "downloading", percentage: null });
    expect(toasts.filter((t) => t.kind === "loading").map((t) => t.options?.description)).toEqual(["0%"]);
  });

  it("a release without version or notes reads Unknown and the default notes", async () => {
    answers["plugin:updater|check"] = { rid: 8, version: "", body: null };
    await useUpdateStore.getState().checkForUpdates();
    expect(info()).toMatchObject({ status: "ready", newVersion: "Unknown", releaseNotes: "New version available" });
  });

  it.each([
    ["an unreachable endpoint", "Could not fetch a valid release JSON from the remote: Connection refused", []],
    ["a refused release", "the update answer has no \"url\"", [["error", "ZintRover update check failed"]]],
  ])("%s ends in error, offering a check", async (_name, message, shown) => {
    answers["plugin:updater|check"] = new Error(message);
    await useUpdateStore.getState().checkForUpdates();
    expect(info()).toMatchObject({ status: "error", error: message, currentVersion: "1.4.3" });
    expect(versionItem(info())).toEqual({ kind: "check" });
    expect(toasts.map((t) => [t.kind, t.title])).toEqual(shown);
    expect(count("plugin:updater|download")).toBe(0);
  });

  it("a failed download removes the loading toast and says why", async () => {
    answers["plugin:updater|download"] = new Error("the update was refused: the signature of the update does not match it");
    await useUpdateStore.getState().checkForUpdates();
    expect(info().status).toBe("error");
    expect(toasts.slice(-2).map((t) => [t.kind, t.title])).toEqual([
      ["dismiss", "update-download"],
      ["error", "ZintRover download failed"],
    ]);
  });

  it("while ready, a check offering the same version neither downloads nor announces it again", async () => {
    await useUpdateStore.getState().checkForUpdates();
    const shown = toasts.length;
    answers["plugin:updater|check"] = { rid: 9, version: "1.5.0", body: "Faster" };
    await useUpdateStore.getState().checkForUpdates();
    expect(info()).toMatchObject({ status: "ready", update: { rid: 7 } });
    expect(count("plugin:updater|download")).toBe(1);
    expect(toasts.length).toBe(shown);
    // A newer one is fetched.
    answers["plugin:updater|check"] = { rid: 10, version: "1.6.0", body: "Newer" };
    await useUpdateStore.getState().checkForUpdates();
    expect(info()).toMatchObject({ status: "ready", newVersion: "1.6.0", update: { rid: 10 } });
    expect(count("plugin:updater|download")).toBe(2);
  });

  it.each([
    ["fr", "Redémarrer", "Veuillez déplacer ZintRover dans le dossier Applications, puis réessayer"],
    ["de", "Neu starten", "Bitte verschieben Sie ZintRover in den Ordner „Programme“ und versuchen Sie es erneut"],
  ] as const)("offers the restart and the move to the applications folder in the language in force (%s)", async (language, restart, move) => {
    await inLanguage(language);
    try {
      await useUpdateStore.getState().checkForUpdates();
      expect(toasts.at(-1)!.options!.action.label).toBe(restart);
      answers["plugin:updater|install"] = new Error("Read-only file system (os error 30)");
      await useUpdateStore.getState().applyUpdate();
      expect(String(toasts.at(-1)!.options!.description.props.text)).toBe(move);
    } finally {
      useI18nStore.setState({ i18n: "en" });
    }
  });

  it.each([
    ["Read-only file system (os error 30)", "Please move ZintRover to the Applications folder and try again"],
    ["Invalid cross-device link (os error 18)", "Please move ZintRover to the Applications folder and try again"],
    ["cannot install the update: disk full", "cannot install the update: disk full"],
  ])("an install failing with %s says %s", async (message, description) => {
    await useUpdateStore.getState().checkForUpdates();
    answers["plugin:updater|install"] = new Error(message);
    expect(await useUpdateStore.getState().applyUpdate()).toBe(false);
    expect(info()).toMatchObject({ status: "error", error: message });
    expect(toasts.slice(-2).map((t) => [t.kind, t.title])).toEqual([
      ["success", "ZintRover restarting"],
      ["error", "ZintRover install failed"],
    ]);
    expect(count("plugin:process|restart")).toBe(0);
    expect(String(toasts.at(-1)!.options!.description.props.text)).toBe(description);
  });

  it("the menu item offers a check until one reached the endpoint", async () => {
    expect(versionItem(info())).toEqual({ kind: "check" });
    answers["plugin:updater|check"] = null;
    await useUpdateStore.getState().checkForUpdates();
    expect(versionItem(info())).toEqual({ kind: "latest", version: "1.4.3" });
    expect(versionItem({ status: "up-to-date", currentVersion: "", lastChecked: new Date() })).toEqual({ kind: "latest", version: "Unknown" });
  });

  it("checks 2 s after start, then every 5 minutes, skipping ticks while busy", async () => {
    vi.useFakeTimers();
    try {
      answers["plugin:updater|check"] = null;
      const stop = scheduleUpdateChecks();
      await vi.advanceTimersByTimeAsync(1_999);
      expect(count("plugin:updater|check")).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(count("plugin:updater|check")).toBe(1);
      useUpdateStore.setState({ updateInfo: { status: "downloading", currentVersion: "1.4.3" } });
      await vi.advanceTimersByTimeAsync(300_000);
      expect(count("plugin:updater|check")).toBe(1);
      useUpdateStore.setState({ updateInfo: { status: "error", currentVersion: "1.4.3" } });
      await vi.advanceTimersByTimeAsync(300_000);
      expect(count("plugin:updater|check")).toBe(2);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
