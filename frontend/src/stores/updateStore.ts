// The application's own updates: a check 2 s after start and every 5
// minutes, the offered release downloaded at once, installed and the
// application restarted when the user asks. The shell's updater does the
// network work and checks the release's signature.

import { create } from "zustand";
import { toast } from "sonner";
import { app, updater, type UpdateInfo } from "../lib/shell";
import { errorToast } from "../lib/errorToast";
import { t } from "../i18n/translate";
import { messageOf } from "./procedure/errors";

export type UpdateStatus = "up-to-date" | "checking" | "available" | "downloading" | "ready" | "installing" | "error";

export type DownloadProgress = { downloaded: number; total: number | null; percentage: number | null };

export type UpdateState = {
  status: UpdateStatus;
  currentVersion: string;
  newVersion?: string;
  releaseNotes?: string;
  // End of the last check; unset until one has ended.
  lastChecked?: Date;
  update?: UpdateInfo;
  downloadProgress?: DownloadProgress | null;
  error?: string;
};

type UpdateStore = {
  updateInfo: UpdateState;
  checkForUpdates(): Promise<void>;
  downloadUpdate(): Promise<boolean>;
  applyUpdate(): Promise<boolean>;
};

export const UPDATE_TOAST_ID = "update-download";
export const FIRST_CHECK_MS = 2_000;
export const CHECK_INTERVAL_MS = 300_000;

// The updater's text when no endpoint answered: the check did not reach
// the release, so nothing is known and nothing is shown.
const NO_RELEASE_ANSWER = "Could not fetch a valid release JSON";
// Install failures of a read-only volume or another volume than the one
// the executable must be replaced on.
const MOVE_HINT_MARKERS = ["os error 18", "os error 30", "Read-only file system", "Cross-device link"];

const BUSY: UpdateStatus[] = ["checking", "downloading", "installing"];

const downloadingTitle = () => t("StudioStore", "toast.downloadingUpdate");

export const useUpdateStore = create<UpdateStore>()((set, get) => {
  const patch = (fields: Partial<UpdateState>) => set((s) => ({ updateInfo: { ...s.updateInfo, ...fields } }));

  return {
    updateInfo: { status: "up-to-date", currentVersion: "" },

    async checkForUpdates() {
      const before = get().updateInfo;
      // One download or install at a time: a check asked for meanwhile
      // would offer the same release again.
      if (before.status === "downloading" || before.status === "installing") return;
      let currentVersion = before.currentVersion;
      patch({ status: "checking" });
      try {
        currentVersion = await app.version();
        const release = await updater.check();
        const lastChecked = new Date();
        if (!release) {
          set({ updateInfo: { status: "up-to-date", currentVersion, lastChecked } });
          return;
        }
        const newVersion = release.version || "Unknown";
        // The release already downloaded is not fetched (nor announced) again.
        if (before.status === "ready" && before.update && before.newVersion === newVersion) {
          patch({ status: "ready", currentVersion, lastChecked });
          return;
        }
        set({
          updateInfo: {
            status: "available",
            currentVersion,
            newVersion,
            releaseNotes: release.body || "New version available",
            lastChecked,
            update: release,
          },
        });
      } catch (failure) {
        const message = messageOf(failure);
        patch({ status: "error", currentVersion, error: message, lastChecked: new Date() });
        if (!message.includes(NO_RELEASE_ANSWER)) errorToast(t("StudioStoreErrors", "updateCheckFailed"), { description: message });
        return;
      }
      await get().downloadUpdate();
    },

    async downloadUpdate() {
      const { update } = get().updateInfo;
      if (!update) return false;
      patch({ status: "downloading", downloadProgress: null });
      toast.loading(downloadingTitle(), { id: UPDATE_TOAST_ID, description: "0%" });
      let progress: DownloadProgress | null = null;
      try {
        await updater.download(update, (event) => {
          if (event.event === "Started") {
            progress = { downloaded: 0, total: event.data.contentLength ?? null, percentage: 0 };
          } else if (event.event === "Progress") {
            const was: DownloadProgress = progress ?? { downloaded: 0, total: null, percentage: null };
            const downloaded = was.downloaded + event.data.chunkLength;
            const percentage = was.total ? Math.round((downloaded / was.total) * 100) : null;
            if (percentage !== null && percentage !== was.percentage) {
              toast.loading(downloadingTitle(), { id: UPDATE_TOAST_ID, description: `${percentage}%` });
            }
            progress = { downloaded, total: was.total, percentage };
          } else {
            return;
          }
          patch({ downloadProgress: progress });
        });
      } catch (failure) {
        const message = messageOf(failure);
        patch({ status: "error", error: message, downloadProgress: null });
        toast.dismiss(UPDATE_TOAST_ID);
        errorToast(t("StudioStoreErrors", "downloadFailed"), { description: message });
        return false;
      }
      patch({ status: "ready", downloadProgress: null });
      toast.success(t("StudioStore", "toast.zintroverUpdated"), {
        id: UPDATE_TOAST_ID,
        description: t("StudioStore", "toast.restartToApplyUpdate"),
        action: { label: t("StudioStore", "toast.restart"), onClick: () => void get().applyUpdate() },
        duration: Number.POSITIVE_INFINITY,
      });
      return true;
    },

    async applyUpdate() {
      const { update } = get().updateInfo;
      if (!update) return false;
      patch({ status: "installing" });
      toast.success(t("StudioStore", "toast.zintroverRestarting"), { description: t("StudioStore", "toast.applyingUpdate") });
      try {
        await updater.install(update);
        await app.restart();
        return true;
      } catch (failure) {
        const message = messageOf(failure);
        patch({ status: "error", error: message });
        const hint = MOVE_HINT_MARKERS.some((m) => message.includes(m));
        errorToast(t("StudioStoreErrors", "installFailed"), { description: hint ? t("StudioStoreErrors", "moveToApplications") : message });
        return false;
      }
    },
  };
});

// The checks of a running window: the first after 2 s, then one every
// 5 minutes unless a check, a download or an install is under way.
// Answers the function that stops them.
export function scheduleUpdateChecks(): () => void {
  const tick = () => {
    if (!BUSY.includes(useUpdateStore.getState().updateInfo.status)) void useUpdateStore.getState().checkForUpdates();
  };
  const first = setTimeout(tick, FIRST_CHECK_MS);
  const every = setInterval(tick, CHECK_INTERVAL_MS);
  return () => {
    clearTimeout(first);
    clearInterval(every);
  };
}
