import { defineConfig } from "@playwright/test";
import { availableParallelism } from "node:os";
import { scaled } from "./support/timeScale";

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
  // One file per worker at a time (its tests share one application), a
  // worker per two processors the run may use, at most two: each file runs
  // the real executable, its Python workers and a browser, and with more
  // workers on a loaded machine tests ran past their time limits.
  // ZR_E2E_WORKERS sets the number.
  workers: Number(process.env.ZR_E2E_WORKERS ?? Math.min(2, Math.max(1, Math.floor(availableParallelism() / 2)))),
  fullyParallel: false,
  // Each test's limit and each expectation's, scaled to the machine (a
  // describe or a test that sets its own limit scales it too).
  timeout: scaled(30_000),
  expect: { timeout: scaled(5_000) },
  reporter: [["list"]],
  use: {
    headless: true,
    viewport: { width: 1024, height: 768 },
    launchOptions: { executablePath: process.env.ZR_CHROMIUM ?? "/usr/bin/chromium", args: CHROMIUM_ARGS },
  },
});
