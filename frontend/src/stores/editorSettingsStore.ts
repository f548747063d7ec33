// The editor settings, kept by the back end ("editor_settings.json").

import { create } from "zustand";
import { commands, type EditorSettings } from "../bindings";
import { errorText } from "../lib/settingsStore";
import { errorToast } from "../lib/errorToast";
import { t } from "../i18n/translate";

type EditorSettingsState = {
  settings: EditorSettings;
  isLoaded: boolean;
  sheetOpen: boolean;
  loadSettings(): Promise<void>;
  updateSetting<K extends keyof EditorSettings>(field: K, value: EditorSettings[K]): Promise<void>;
  setSheetOpen(open: boolean): void;
};

export const useEditorSettingsStore = create<EditorSettingsState>()((set, get) => ({
  settings: { sequential_dependencies: true },
  isLoaded: false,
  sheetOpen: false,
  async loadSettings() {
    try {
      const settings = await commands.loadEditorSettings();
      set({ settings, isLoaded: true });
    } catch (error) {
      console.error("Failed to load editor settings:", error);
      set({ isLoaded: true });
    }
  },
  async updateSetting(field, value) {
    const settings = { ...get().settings, [field]: value };
    set({ settings });
    try {
      await commands.saveEditorSettings(settings);
    } catch (error) {
      console.error("Failed to save editor settings:", error);
      // The new value stays on screen; the file keeps the old one.
      errorToast(t("StudioStoreErrors", "failedToSaveSettings"), { description: errorText(error) });
    }
  },
  setSheetOpen: (open) => set({ sheetOpen: open }),
}));
