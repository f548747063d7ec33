import { defineConfig } from "@playwright/test";

// Debian's chromium, kept off the network; Playwright gives every browser a
// fresh profile folder of its own. No browser is ever downloaded.
export const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // A page the test serves itself (the test build) has no local address
  // space; it still talks to the bridge on 127.0.0.1.
  "--disable-features=LocalNetworkAccessChecks",
];

export default defineConfig({
  testDir: "./tests",
  globalSetup: "./support/globalSetup.ts",
  globalTeardown: "./support/globalTeardown.ts",
  outputDir: "./.artifacts/results",
  workers: 1,
  fullyParallel: false,
  timeout: 30_000,
  reporter: [["list"]],
  use: {
    headless: true,
    viewport: { width: 1024, height: 768 },
    launchOptions: { executablePath: process.env.ZR_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS },
  },
});
