import { defineConfig } from "@playwright/test";
import { CHROMIUM_ARGS } from "../../frontend/e2e/playwright.config";

// The command palette's benchmark, against the application through its test
// bridge (build the front end and the executable first).
export default defineConfig({
  testDir: ".",
  testMatch: "palette.bench.ts",
  outputDir: "./.out/results",
  workers: 1,
  timeout: 600_000,
  reporter: [["list"]],
  use: {
    headless: true,
    viewport: { width: 1024, height: 768 },
    launchOptions: { executablePath: process.env.ZR_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS },
  },
});
