// The upload queue of the window: it sends one report at a time, in the
// order they were queued, and knows the runs waiting and the one being sent.
// Nothing of it is saved: closing the window forgets the queue. What is sent
// and when is the upload flow's (stores/flows/upload.ts).

import PQueue from "p-queue";
import { create } from "zustand";
import { toast } from "sonner";
import type { UnlistenFn } from "../../shell";
import { t } from "../../i18n/translate";
import { DEFAULT_AUTO_DASHBOARD_UPLOAD, type AutoDashboardUpload } from "./settings";

type UploadState = {
  uploadQueue: PQueue;
  queuedRunIds: Record<string, true>;
  uploadingRunIds: Record<string, true>;
  autoUploadUnlisten: UnlistenFn | null;
  // A copy of the upload settings (the flows keep it up to date).
  uploadSettings: AutoDashboardUpload;
  // Queues `send` for the run, unless the run is queued or being sent;
  // resolves when it has been sent, or when the queue is cleared first.
  enqueue(runId: string, send: () => Promise<void>): Promise<void>;
  clearQueue(): void;
  setAutoUploadUnlisten(unlisten: UnlistenFn | null): void;
};

// Waiting tasks are let go when the queue is cleared: their callers resolve.
const waiting = new Map<string, () => void>();

function without(map: Record<string, true>, runId: string): Record<string, true> {
  if (!map[runId]) return map;
  const { [runId]: _gone, ...rest } = map;
  return rest;
}

export const useUploadStore = create<UploadState>()((set, get) => ({
  uploadQueue: new PQueue({ concurrency: 1 }),
  queuedRunIds: {},
  uploadingRunIds: {},
  autoUploadUnlisten: null,
  // Until the settings file is read (when DashboardUploadProvider mounts,
  // once the shell is there) the default: automatic upload on.
  uploadSettings: DEFAULT_AUTO_DASHBOARD_UPLOAD,

  async enqueue(runId, send) {
    // One report is never sent twice at once.
    const { queuedRunIds, uploadingRunIds } = get();
    if (queuedRunIds[runId] || uploadingRunIds[runId]) return;
    set((s) => ({ queuedRunIds: { ...s.queuedRunIds, [runId]: true } }));
    let dropped!: () => void;
    const released = new Promise<void>((resolve) => (dropped = resolve));
    waiting.set(runId, dropped);
    const task = get().uploadQueue.add(async () => {
      waiting.delete(runId);
      set((s) => ({ queuedRunIds: without(s.queuedRunIds, runId), uploadingRunIds: { ...s.uploadingRunIds, [runId]: true } }));
      try {
        await send();
      } finally {
        set((s) => ({ queuedRunIds: without(s.queuedRunIds, runId), uploadingRunIds: without(s.uploadingRunIds, runId) }));
      }
    });
    await Promise.race([task, released]);
  },

  clearQueue() {
    get().uploadQueue.clear();
    for (const release of waiting.values()) release();
    waiting.clear();
    set({ queuedRunIds: {} });
    toast.success(t("DashboardUpload", "uploadQueueCleared"));
  },

  setAutoUploadUnlisten: (unlisten) => set({ autoUploadUnlisten: unlisten }),
}));
