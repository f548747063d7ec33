import { createContext, useCallback, useContext, type ReactNode } from "react";
import type { Language } from "./catalogs";
import { useI18nStore } from "./i18nStore";
import { formatMessage, type Values } from "./translate";

// The language the screens below it show (tests name one directly).
export const LanguageContext = createContext<Language>("en");

// Renders an empty full-screen area until the stored language is known.
export function I18nProvider({ children }: { children: ReactNode }) {
  const isLoaded = useI18nStore((s) => s.isLoaded);
  const language = useI18nStore((s) => s.i18n);
  if (!isLoaded) return <div className="h-screen w-screen" />;
  return <LanguageContext.Provider value={language}>{children}</LanguageContext.Provider>;
}

export type Translator = (key: string, values?: Values) => string;

// The translator of a namespace prefix ("HomePage.recentSection"): keys are
// relative to it.
export function useTranslations(prefix: string): Translator {
  const language = useContext(LanguageContext);
  return useCallback((key: string, values?: Values) => formatMessage(language, `${prefix}.${key}`, values), [language, prefix]);
}
