// The dashboard upload settings of the window ("dashboard-upload.json"):
// whether each execution's reports go to the dashboard when it completes,
// and whether a report's local folder is deleted once it is there.

import { create } from "zustand";
import { loadFromStore, saveToStore } from "../../lib/settingsStore";

export const UPLOAD_SETTINGS_FILE = "dashboard-upload.json";
const KEY = "autoDashboardUpload";

import { DEFAULT_AUTO_DASHBOARD_UPLOAD, type AutoDashboardUpload } from "./settings";

export { DEFAULT_AUTO_DASHBOARD_UPLOAD, type AutoDashboardUpload } from "./settings";

type SettingsState = {
  autoDashboardUpload: AutoDashboardUpload;
  loadAutoDashboardUploadSettings(): Promise<void>;
  setAutoDashboardUploadEnabled(enabled: boolean): Promise<boolean>;
  setDeleteAfterUpload(deleteAfterUpload: boolean): Promise<boolean>;
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export const useSettingsStore = create<SettingsState>()((set, get) => {
  // The state changes only once the file holds the new value.
  const save = async (patch: AutoDashboardUpload) => {
    const next = { ...get().autoDashboardUpload, ...patch };
    if (!(await saveToStore(UPLOAD_SETTINGS_FILE, KEY, next))) return false;
    set({ autoDashboardUpload: next });
    return true;
  };
  return {
    autoDashboardUpload: DEFAULT_AUTO_DASHBOARD_UPLOAD,
    async loadAutoDashboardUploadSettings() {
      const stored = await loadFromStore<unknown>(UPLOAD_SETTINGS_FILE, KEY, DEFAULT_AUTO_DASHBOARD_UPLOAD);
      if (!isObject(stored)) console.error(`${UPLOAD_SETTINGS_FILE}: "${KEY}" is not an object; using the default`);
      set({ autoDashboardUpload: isObject(stored) ? (stored as AutoDashboardUpload) : DEFAULT_AUTO_DASHBOARD_UPLOAD });
    },
    setAutoDashboardUploadEnabled: (enabled) => save({ enabled }),
    setDeleteAfterUpload: (deleteAfterUpload) => save({ deleteAfterUpload }),
  };
});
