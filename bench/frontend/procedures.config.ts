import { defineConfig } from "@playwright/test";
import { REAL_LAUNCH } from "../../frontend/e2e/support/realBackEnd";

export default defineConfig({
  testDir: ".",
  testMatch: ["procedures.bench.ts", "report-list.bench.ts", "upload.bench.ts", "code-editor.bench.ts"],
  outputDir: "./.out/results",
  workers: 1,
  timeout: 300_000,
  reporter: [["list"]],
  use: { headless: true, viewport: { width: 1024, height: 768 }, ...REAL_LAUNCH },
});
