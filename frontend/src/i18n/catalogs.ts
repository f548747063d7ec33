// The three message catalogs, built into the front end. English is part of
// the first bundle; French and German are loaded when chosen.

import en from "./messages/en.json" with { type: "json" };

export type Language = "en" | "fr" | "de";
export type Catalog = { [key: string]: string | Catalog };

export const LANGUAGES: readonly Language[] = ["en", "fr", "de"];

const loaded: Partial<Record<Language, Catalog>> = { en };

const loaders: Record<Language, () => Promise<{ default: Catalog }>> = {
  en: async () => ({ default: en }),
  fr: () => import("./messages/fr.json"),
  de: () => import("./messages/de.json"),
};

export async function ensureCatalog(language: Language): Promise<Catalog> {
  const known = loaded[language];
  if (known) return known;
  const catalog = (await loaders[language]()).default;
  loaded[language] = catalog;
  return catalog;
}

// The catalog of a language once loaded; English until then.
export function catalogOf(language: Language): Catalog {
  return loaded[language] ?? en;
}

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && (LANGUAGES as readonly string[]).includes(value);
}

// The text at a dotted path below `node`, or undefined.
export function lookup(node: Catalog | undefined, dottedKey: string): string | undefined {
  let current: string | Catalog | undefined = node;
  for (const part of dottedKey.split(".")) {
    if (current === undefined || typeof current === "string") return undefined;
    current = current[part];
  }
  return typeof current === "string" ? current : undefined;
}
