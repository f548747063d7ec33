// The production build with the analytics module replaced by one that does
// nothing: the baseline of the home route's first-load JavaScript.
import { defineConfig, mergeConfig, type Plugin } from "vite";
import { fileURLToPath } from "node:url";
import base from "../../frontend/vite.config";

function noAnalytics(): Plugin {
  const stub = fileURLToPath(new URL("./noanalytics/analytics.ts", import.meta.url));
  return {
    name: "zr-no-analytics",
    enforce: "pre",
    resolveId: (source) => (/\/lib\/analytics$/.test(source) ? stub : null),
  };
}

export default defineConfig((env) =>
  mergeConfig(typeof base === "function" ? base(env) : base, {
    root: fileURLToPath(new URL("../../frontend", import.meta.url)),
    plugins: [noAnalytics()],
    logLevel: "warn",
    build: { outDir: fileURLToPath(new URL("./.out/noanalytics", import.meta.url)), emptyOutDir: true },
  }),
);
