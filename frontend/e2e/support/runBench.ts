// What the browser tests that run procedures on the real application share:
// a procedure folder of the test's own, the page's errors in the test's
// output, and the check at the test's end that none of its runs left a
// worker or plug process behind.

import { expect, type Page } from "@playwright/test";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { descendants, leftoverChildren } from "./processes";

export type BenchFolder = { root: string; dir: string };

// `files` (name → text) written in `<new temporary folder>/<name>`.
export function benchFolder(prefix: string, files: Record<string, string>, name = "bench"): BenchFolder {
  const root = mkdtempSync(join(tmpdir(), `zr-${prefix}-`));
  const dir = join(root, name);
  mkdirSync(dir, { recursive: true });
  for (const [file, text] of Object.entries(files)) writeFileSync(join(dir, file), text);
  return { root, dir };
}

export function removeBenchFolder(folder: BenchFolder): void {
  rmSync(folder.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// Uncaught page errors, and with `console` the console's errors too.
export function logPageErrors(page: Page, { console: consoleErrors = false } = {}): void {
  if (consoleErrors) page.on("console", (m) => m.type() === "error" && console.log("[page]", m.text()));
  page.on("pageerror", (e) => console.log("[pageerror]", e.message));
}

// Notes the application's processes now; the function it returns fails the
// test when a process started since is still there within the wait.
export function childrenWatch(appPid: number): () => Promise<void> {
  const before = new Set(descendants(appPid).map((p) => p.pid));
  return async () => {
    const left = await leftoverChildren(appPid, [...before], 15_000);
    expect(left.map((p) => `${p.pid} ${p.name}`), "processes left after the test").toEqual([]);
  };
}
