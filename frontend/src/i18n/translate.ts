// The two translators: `t` for code outside components (plain replacement)
// and the ICU formatter behind `useTranslations`.

import { IntlMessageFormat } from "intl-messageformat";
import { catalogOf, lookup, type Catalog, type Language } from "./catalogs";
import { useI18nStore } from "./i18nStore";

export type Values = Record<string, string | number | boolean | null | undefined>;

// Stand-alone translation in the language in force.
export function t(namespace: string, key: string, values?: Values): string {
  return translatePlain(catalogOf(useI18nStore.getState().i18n), namespace, key, values);
}

export function translatePlain(catalog: Catalog, namespace: string, key: string, values?: Values): string {
  const ns = catalog[namespace];
  if (ns === undefined || typeof ns === "string") {
    console.error(`Translation namespace not found: ${namespace}`);
    return key;
  }
  const text = lookup(ns, key);
  if (text === undefined) {
    console.error(`Translation key not found: ${namespace}.${key}`);
    return key;
  }
  let out = text;
  for (const [name, value] of Object.entries(values ?? {})) {
    out = out.split(`{${name}}`).join(String(value));
  }
  return out.split("''").join("'");
}

// Per catalog and key: the text itself when it has no ICU syntax (most do
// not, and show as they stand), else its compiled formatter. Compiling is the
// costly part of a message; it is done once a key and catalog, and a text
// without syntax is never compiled.
const compiled = new WeakMap<Catalog, Map<string, string | IntlMessageFormat>>();
const ICU_SYNTAX = /[{}<']/;

// ICU formatting of the text at `fullKey`; the key itself when it is missing.
export function formatMessage(language: Language, fullKey: string, values?: Values): string {
  const catalog = catalogOf(language);
  let byKey = compiled.get(catalog);
  if (byKey === undefined) compiled.set(catalog, (byKey = new Map()));
  let entry = byKey.get(fullKey);
  if (entry === undefined) {
    const text = lookup(catalog, fullKey);
    if (text === undefined) {
      console.error(`Missing message: ${fullKey} (${language})`);
      return fullKey;
    }
    entry = ICU_SYNTAX.test(text) ? new IntlMessageFormat(text, language) : text;
    byKey.set(fullKey, entry);
  }
  if (typeof entry === "string") return entry;
  try {
    return String(entry.format(values as Record<string, string | number> | undefined));
  } catch (error) {
    console.error(`Failed to format message ${fullKey} (${language})`, error);
    return fullKey;
  }
}
