// What the home route's first load holds: the production build, with a
// report of the JavaScript loaded before the first paint (the entry and the
// application's chunk the page loads beside it) by package or source folder, each with its share gzipped on its own, and
// for each the chain of static imports that pulls it in from the entry.
//   cd frontend && npx vite build -c ../bench/frontend/vite.sizes.config.ts
import { defineConfig, mergeConfig, type Plugin } from "vite";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import base from "../../frontend/vite.config.ts";

const TOP = 40;

// "react-dom", "@radix-ui/react-menu", or a source folder ("src/components/home").
function group(id: string): string {
  const pkg = /node_modules\/((?:@[^/]+\/)?[^/]+)/.exec(id);
  if (pkg) return pkg[1];
  const src = /\/frontend\/(src\/.*)$/.exec(id);
  return src ? src[1].split("/").slice(0, 3).join("/") : id;
}

function firstLoadReport(): Plugin {
  return {
    name: "zr-first-load-report",
    generateBundle(_, bundle) {
      const chunks = Object.values(bundle).filter((c) => c.type === "chunk");
      const entry = chunks.find((c) => c.isEntry);
      if (!entry || entry.type !== "chunk") return;
      // The entry and what the page loads beside it before the first paint:
      // the application's chunk and its static imports.
      const first = new Set([entry.fileName]);
      for (const c of chunks) if (c.facadeModuleId?.endsWith("/src/app/start.tsx")) [c.fileName, ...c.imports].forEach((f) => first.add(f));
      const loaded = chunks.filter((c) => first.has(c.fileName));
      // The first importer of each module, breadth first from the entry.
      const via = new Map<string, string | null>([[entry.facadeModuleId!, null]]);
      const queue = [entry.facadeModuleId!];
      while (queue.length > 0) {
        const id = queue.shift()!;
        const info = this.getModuleInfo(id);
        for (const next of [...(info?.importedIds ?? []), ...(info?.dynamicallyImportedIds ?? [])]) {
          if (!via.has(next)) {
            via.set(next, id);
            queue.push(next);
          }
        }
      }
      const chain = (id: string) => {
        const names: string[] = [];
        for (let at: string | null | undefined = via.get(id); at; at = via.get(at)) names.push(group(at));
        return names.filter((n, i) => n !== names[i - 1]).slice(0, 4).join(" < ");
      };
      const groups = new Map<string, { raw: number; gz: number; first: string }>();
      for (const c of loaded) {
        for (const [id, m] of Object.entries(c.modules)) {
          const g = groups.get(group(id)) ?? { raw: 0, gz: 0, first: id };
          g.raw += m.renderedLength;
          g.gz += m.code ? gzipSync(m.code).length : 0;
          groups.set(group(id), g);
        }
      }
      const kib = (n: number) => (n / 1024).toFixed(1).padStart(6);
      for (const c of loaded) console.log(`${c.fileName}: ${kib(c.code.length)} KiB, ${kib(gzipSync(c.code).length)} KiB gz`);
      for (const [name, g] of [...groups].sort((a, b) => b[1].gz - a[1].gz).slice(0, TOP)) {
        console.log(`${kib(g.gz)} KiB gz ${kib(g.raw)} KiB  ${name}  (< ${chain(g.first)})`);
      }
    },
  };
}

export default defineConfig((env) =>
  mergeConfig(typeof base === "function" ? base(env) : base, {
    root: fileURLToPath(new URL("../../frontend", import.meta.url)),
    plugins: [firstLoadReport()],
    logLevel: "warn",
    build: { outDir: fileURLToPath(new URL("./.out/sizes", import.meta.url)), emptyOutDir: true },
  }),
);
