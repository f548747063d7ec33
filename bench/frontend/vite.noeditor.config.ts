// The front end with the code editor sheet left out, built as the tests on
// the real back end build it: the baseline of the home route's first-load
// JavaScript.
import { defineConfig, mergeConfig, type Plugin } from "vite";
import { fileURLToPath } from "node:url";
import base from "../../frontend/vite.config";

function noEditor(): Plugin {
  const stub = fileURLToPath(new URL("./noeditor/CodeEditorSheet.tsx", import.meta.url));
  return {
    name: "zr-no-editor",
    enforce: "pre",
    resolveId: (source, importer) => (source === "./codeEditor/CodeEditorSheet" && importer?.endsWith("/GlobalSheets.tsx") ? stub : null),
  };
}

export default defineConfig((env) =>
  mergeConfig(typeof base === "function" ? base(env) : base, {
    root: fileURLToPath(new URL("../../frontend", import.meta.url)),
    plugins: [noEditor()],
    logLevel: "warn",
    build: { outDir: fileURLToPath(new URL("./.out/noeditor", import.meta.url)), emptyOutDir: true },
  }),
);
