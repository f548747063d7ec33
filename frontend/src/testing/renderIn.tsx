// A component's markup in one language, for unit tests: the language is
// made the one in force (for the stand-alone translator) and handed to the
// screens as the page's provider does, inside a router and the tooltips'
// provider. A markup made outside the page reads
// each store's first state through its hooks; what a component under test
// shows of a store, it is given.

import type { ReactNode } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { MemoryRouter } from "react-router";
import { Tooltip } from "radix-ui";
import { ensureCatalog, type Language } from "../i18n/catalogs";
import { LanguageContext } from "../i18n/I18nProvider";
import { useI18nStore } from "../i18n/i18nStore";

export async function inLanguage(language: Language): Promise<void> {
  await ensureCatalog(language);
  useI18nStore.setState({ i18n: language });
}

export async function renderIn(language: Language, node: ReactNode): Promise<string> {
  await inLanguage(language);
  return renderToStaticMarkup(
    <LanguageContext.Provider value={language}>
      <MemoryRouter>
        <Tooltip.Provider>{node}</Tooltip.Provider>
      </MemoryRouter>
    </LanguageContext.Provider>,
  );
}

// The text of the markup: tags dropped, the renderer's entities read back.
export function textOf(markup: string): string {
  return markup
    .replace(/<[^>]*>/g, " ")
    .replace(/&#x27;/g, "'")
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, "&")
    .replace(/&lt;/g, "<")
    .replace(/&gt;/g, ">")
    .replace(/\s+/g, " ")
    .trim();
}
