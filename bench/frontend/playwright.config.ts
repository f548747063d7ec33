import { defineConfig } from "@playwright/test";
import { CHROMIUM_ARGS } from "../../frontend/e2e/playwright.config";

export default defineConfig({
  testDir: ".",
  testMatch: ["frontend.bench.ts", "run.bench.ts", "dashboard.bench.ts", "results.bench.ts", "prompts.bench.ts", "analytics.bench.ts"],
  globalSetup: "../../frontend/e2e/support/globalSetup.ts",
  outputDir: "./.out/results",
  workers: 1,
  timeout: 300_000,
  reporter: [["list"]],
  use: {
    headless: true,
    viewport: { width: 1024, height: 768 },
    launchOptions: { executablePath: process.env.ZR_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS },
  },
});
