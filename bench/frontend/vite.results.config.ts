import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { fileURLToPath } from "node:url";

// The results benchmark's page, built from the front end's own sources.
export default defineConfig({
  root: fileURLToPath(new URL("./results", import.meta.url)),
  plugins: [react(), tailwindcss()],
  logLevel: "warn",
  build: { outDir: fileURLToPath(new URL("./.out/results-page", import.meta.url)), emptyOutDir: true },
});
