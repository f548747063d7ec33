// What the benchmarks against the application through its test bridge
// share: their Playwright configuration, and a procedure of no-op phases
// over several slots that runs on every processor.

import { defineConfig } from "@playwright/test";
import { writeFileSync } from "node:fs";
import { cpus } from "node:os";
import { join } from "node:path";
import { CHROMIUM_ARGS } from "../../frontend/e2e/playwright.config";

export function bridgeBenchConfig(testMatch: string) {
  return defineConfig({
    testDir: ".",
    testMatch,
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
}

// Writes `dir`/procedure.yaml (named `name`, `phases` no-op phases on each
// of `slots`, units found automatically) and its phases.py; its path.
export function noopRunProcedure(dir: string, name: string, slots: string[], phases: number): string {
  let yaml = `name: ${name}\nversion: "1.0.0"\nexecution:\n  workers: ${cpus().length}\n  slots:\n`;
  yaml += slots.map((s) => `    - key: ${s}\n      name: ${s.toUpperCase()}\n`).join("");
  yaml += "unit:\n  auto_identify: true\n  serial_number:\n    default_value: SN-1\n  part_number:\n    default_value: PN-1\n";
  yaml += "main:\n";
  for (let i = 0; i < phases; i++) yaml += `  - name: Noop ${i}\n    key: noop_${i}\n    python: phases:noop\n`;
  writeFileSync(join(dir, "procedure.yaml"), yaml);
  writeFileSync(join(dir, "phases.py"), "def noop():\n    pass\n");
  return join(dir, "procedure.yaml");
}
