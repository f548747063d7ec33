// The language in force, kept under "i18n" in the settings file.

import { create } from "zustand";
import { appStorage, errorText } from "../lib/settingsStore";
import { ensureCatalog, isLanguage, type Language } from "./catalogs";

type I18nState = {
  i18n: Language;
  isLoaded: boolean;
  loadI18n(): Promise<void>;
  setI18n(code: Language): Promise<void>;
};

export const useI18nStore = create<I18nState>()((set) => ({
  i18n: "en",
  isLoaded: false,
  async loadI18n() {
    let stored = "en";
    try {
      stored = await appStorage.getI18n();
    } catch (error) {
      // No readable choice: English, and nothing is written.
      console.error("Failed to load i18n from studio-settings.json", errorText(error));
    }
    const language = isLanguage(stored) ? stored : "en";
    await ensureCatalog(language);
    set({ i18n: language, isLoaded: true });
  },
  async setI18n(code) {
    try {
      await appStorage.setI18n(code);
      await ensureCatalog(code);
    } catch (error) {
      console.error("Failed to save i18n to studio-settings.json", errorText(error));
      return;
    }
    set({ i18n: code });
  },
}));
