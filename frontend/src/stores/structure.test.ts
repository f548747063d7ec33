// The stores' import graph, drawn from the source (value, type and lazy
// imports, and re-exports), checked against their three floors:
//   1. state stores: each holds its own state and imports no other store;
//   2. stores over one store (the editor, the library): they read the
//      procedure store below them, never the other way;
//   3. the flows (stores/flows/): what spans stores.
// A module under stores/ that defines no store is a helper: it imports no
// store. Nothing under stores/ imports a component.

import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const STORES = dirname(fileURLToPath(import.meta.url));
const SRC = dirname(STORES);
// Each store over one store, with the one it reads.
const OVER_ONE_STORE = new Map([
  ["procedure/editorStore.ts", "procedure/procedureStore.ts"],
  ["procedure/libraryStore.ts", "procedure/procedureStore.ts"],
]);

type Floor = 0 | 1 | 2 | 3;
const FLOOR_NAMES = ["helper", "state store", "store over one store", "flow"];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// Every module a file names: `import ... from`, `import type`, `export ...
// from`, bare `import "..."` and `import("...")`.
const IMPORT = /(?:^|[^.\w])(?:import|export)\s+(?:type\s+)?(?:[\w*{}\s,$]+?\s+from\s+)?["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;
export function importedSpecifiers(text: string): string[] {
  return [...text.matchAll(IMPORT)].map((m) => m[1] ?? m[2]!);
}

const known = new Set(sourceFiles(SRC));
function resolve(from: string, specifier: string): string | null {
  if (!specifier.startsWith(".")) return null;
  const base = normalize(join(dirname(from), specifier));
  return [`${base}.ts`, `${base}.tsx`, join(base, "index.ts"), base].find((c) => known.has(c)) ?? null;
}

function floorOf(file: string): Floor {
  const name = relative(STORES, file);
  if (name.startsWith("flows/")) return 3;
  if (OVER_ONE_STORE.has(name)) return 2;
  return /\bcreate<[^>]*>\(\)\(/.test(readFileSync(file, "utf8")) ? 1 : 0;
}

const storeFiles = sourceFiles(STORES);
const edges = storeFiles.flatMap((from) =>
  importedSpecifiers(readFileSync(from, "utf8")).flatMap((specifier) => {
    const to = resolve(from, specifier);
    return to ? [{ from, to }] : [];
  }),
);
const name = (file: string) => relative(SRC, file);

describe("the stores' import graph", () => {
  it("reads every kind of import", () => {
    const text = `import { a } from "./a";\nimport type { B } from "./b";\nexport * from "./c";\nexport { d } from "./d";\nconst e = () => import("./e");\nimport "./f";`;
    expect(importedSpecifiers(text)).toEqual(["./a", "./b", "./c", "./d", "./e", "./f"]);
    expect(edges.length).toBeGreaterThan(0);
  });

  it("has no file under stores/ import a component", () => {
    const wrong = edges.filter((e) => name(e.to).startsWith("components/")).map((e) => `${name(e.from)} -> ${name(e.to)}`);
    expect(wrong).toEqual([]);
  });

  it("has every store import only what lies on a floor below it (a store over one store only that one), and a helper no store", () => {
    const wrong = edges.flatMap(({ from, to }) => {
      if (!to.startsWith(`${STORES}/`)) return [];
      const [a, b] = [floorOf(from), floorOf(to)];
      const below = a === 2 ? b === 0 || OVER_ONE_STORE.get(relative(STORES, from)) === relative(STORES, to) : b < a;
      const fine = a === 3 || below || (a === 0 && b === 0);
      return fine ? [] : [`${name(from)} (${FLOOR_NAMES[a]}) -> ${name(to)} (${FLOOR_NAMES[b]})`];
    });
    expect(wrong).toEqual([]);
  });

  it("has no cycle", () => {
    const next = new Map<string, string[]>();
    for (const { from, to } of edges) if (to.startsWith(`${STORES}/`)) next.set(from, [...(next.get(from) ?? []), to]);
    const state = new Map<string, "open" | "done">();
    const cycles: string[] = [];
    const visit = (file: string, path: string[]) => {
      if (state.get(file) === "done") return;
      if (state.get(file) === "open") return void cycles.push([...path.slice(path.indexOf(file)), file].map(name).join(" -> "));
      state.set(file, "open");
      for (const to of next.get(file) ?? []) visit(to, [...path, file]);
      state.set(file, "done");
    };
    for (const file of storeFiles) visit(file, []);
    expect(cycles).toEqual([]);
  });
});
