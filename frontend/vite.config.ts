import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Plugin } from "vite";
import { scaled } from "./e2e/support/timeScale";

// The browser tests' build ("--mode e2e", into dist-e2e) differs from the
// embedded one in one module only: its shell transport talks to the test
// runner's stand-in shell instead of the application window.
function e2eTransport(): Plugin {
  const replacement = fileURLToPath(new URL("./e2e/support/pageTransport.ts", import.meta.url));
  return {
    name: "zr-e2e-transport",
    enforce: "pre",
    resolveId(source, importer) {
      if (source === "./transport" && importer?.endsWith("/src/boot.ts")) return replacement;
      return null;
    },
  };
}

// The application's chunk (app/start.tsx, which the small entry imports)
// is asked for by the page itself, beside the entry, with its own imports.
function preloadApplication(): Plugin {
  return {
    name: "zr-preload-application",
    transformIndexHtml: {
      order: "post",
      handler(_html, { bundle }) {
        const chunks = Object.values(bundle ?? {});
        const app = chunks.find((c) => c.type === "chunk" && c.facadeModuleId?.endsWith("/src/app/start.tsx"));
        if (!app || app.type !== "chunk") return;
        const entries = new Set(chunks.filter((c) => c.type === "chunk" && c.isEntry).map((c) => c.fileName));
        return [app.fileName, ...app.imports]
          .filter((file) => !entries.has(file))
          .map((file) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${file}` }, injectTo: "head" as const }));
      },
    },
  };
}

// The front end is a static export: the executable embeds dist/ and serves
// it from its own scheme, so every asset is bundled and addressed from "/".
export default defineConfig(({ mode }) => ({
  plugins: [react(), tailwindcss(), preloadApplication(), ...(mode === "e2e" ? [e2eTransport()] : [])],
  base: "/",
  build: {
    outDir: mode === "e2e" ? "dist-e2e" : "dist",
    emptyOutDir: true,
    // No source maps in the embedded bundle; the window serves what is here.
    sourcemap: false,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // vitest's own limits, scaled with the machine as every other guess is.
    testTimeout: scaled(5_000),
    hookTimeout: scaled(10_000),
  },
}));
