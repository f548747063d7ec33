import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

export default defineConfig({
  root: fileURLToPath(new URL("./bare", import.meta.url)),
  plugins: [react()],
  logLevel: "warn",
  build: { outDir: fileURLToPath(new URL("./.out/bare", import.meta.url)), emptyOutDir: true },
});
