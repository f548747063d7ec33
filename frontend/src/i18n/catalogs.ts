// The three message catalogs, built into the front end.

import en from "./messages/en.json";
import fr from "./messages/fr.json";
import de from "./messages/de.json";

export type Language = "en" | "fr" | "de";
export type Catalog = { [key: string]: string | Catalog };

export const LANGUAGES: readonly Language[] = ["en", "fr", "de"];

export const catalogs: Record<Language, Catalog> = { en, fr, de };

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
