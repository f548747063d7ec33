// The catalog check: the three catalogs hold exactly the listed keys, the
// same placeholders per key, texts that parse as ICU and read the same
// through both translators, and every key the code asks for.

import { describe, expect, it } from "vitest";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { IntlMessageFormat } from "intl-messageformat";
import { ensureCatalog, LANGUAGES, lookup, type Catalog, type Language } from "./catalogs";
import { formatMessage, translatePlain } from "./translate";

const here = new URL(".", import.meta.url).pathname;
const srcRoot = join(here, "..");

// The keys the later screens add to the listed ones.
const ADDED_KEYS = [
  "StudioStoreErrors.yamlSyntaxError.title",
  "StudioStoreErrors.yamlSyntaxError.description",
  "StudioStore.fileChanged.title",
  "StudioStore.fileChanged.description",
  "StudioStore.fileChanged.keepMine",
  "StudioStore.fileChanged.loadFromDisk",
  "TemplateGrid.runsCode.title",
  "TemplateGrid.runsCode.description",
  "TemplateGrid.runsCode.open",
  "TemplateGrid.runsCode.cancel",
  "ConnectAccountSheet.manualSignIn.httpsRequired",
];

const LISTED_KEYS = readFileSync(join(here, "catalog-keys.txt"), "utf8").split("\n").filter(Boolean);

function flatten(node: Catalog, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(node)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.set(path, v);
    else for (const [pk, pv] of flatten(v, path)) out.set(pk, pv);
  }
  return out;
}

const catalogs = Object.fromEntries(await Promise.all(LANGUAGES.map(async (l) => [l, await ensureCatalog(l)]))) as Record<Language, Catalog>;
const flat = Object.fromEntries(LANGUAGES.map((l) => [l, flatten(catalogs[l])])) as Record<(typeof LANGUAGES)[number], Map<string, string>>;

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

describe("message catalogs", () => {
  it("hold exactly the listed keys and the added ones, in every language", () => {
    const expected = [...LISTED_KEYS, ...ADDED_KEYS].sort();
    expect(LISTED_KEYS).toHaveLength(637);
    expect(new Set(LISTED_KEYS).size).toBe(637);
    expect(Object.keys(catalogs.en)).toHaveLength(28);
    for (const l of LANGUAGES) expect([...flat[l].keys()].sort(), l).toEqual(expected);
  });

  it("give every key the same placeholders in every language", () => {
    const mismatches: string[] = [];
    for (const [key, en] of flat.en) {
      for (const l of ["fr", "de"] as const) {
        if (placeholders(flat[l].get(key)!).join() !== placeholders(en).join()) mismatches.push(`${l} ${key}`);
      }
    }
    expect(mismatches).toEqual([]);
  });

  it("parse as ICU and read the same through both translators", () => {
    const differences: string[] = [];
    for (const l of LANGUAGES) {
      for (const [key, text] of flat[l]) {
        expect(() => new IntlMessageFormat(text, l), `${l} ${key}`).not.toThrow();
        const values = Object.fromEntries(placeholders(text).map((p) => [p, `<${p} 42>`]));
        const [ns, ...rest] = key.split(".");
        const icu = formatMessage(l, key, values);
        const plain = translatePlain(catalogs[l], ns, rest.join("."), values);
        if (icu !== plain) differences.push(`${l} ${key}: ${JSON.stringify(icu)} vs ${JSON.stringify(plain)}`);
      }
    }
    expect(differences).toEqual([]);
  });

  it("contain every key the code asks for", () => {
    const asked = keysAskedByCode(srcRoot);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.filter((k) => lookup(catalogs.en, k) === undefined)).toEqual([]);
  });
});

// Keys named in the code: `useTranslations("Prefix")` with its `t("key")`
// calls, and the stand-alone `t("Namespace", "key")`.
function keysAskedByCode(dir: string): string[] {
  const keys: string[] = [];
  for (const file of sourceFiles(dir)) {
    const text = readFileSync(file, "utf8");
    const prefixes = [...text.matchAll(/useTranslations\("([^"]+)"\)/g)].map((m) => m[1]);
    for (const m of text.matchAll(/\bt\("([^"]+)"(?:\s*,\s*"([^"]+)")?/g)) {
      if (m[2] !== undefined) keys.push(`${m[1]}.${m[2]}`);
      else for (const p of prefixes) keys.push(`${p}.${m[1]}`);
    }
  }
  return keys;
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...sourceFiles(p));
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(p);
  }
  return out;
}
