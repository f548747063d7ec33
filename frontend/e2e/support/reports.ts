// The run reports a run wrote below a procedure folder.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { expect, type Page } from "@playwright/test";
import { USER_KEY } from "./fakeDashboard";
import { scaled } from "./timeScale";

// Every report.json below the folder, newest last.
export function reports(dir: string): Record<string, any>[] {
  const found: string[] = [];
  const walk = (d: string) => {
    for (const name of readdirSync(d)) {
      const path = join(d, name);
      if (name === ".venv" || name === "__pycache__") continue;
      if (statSync(path).isDirectory()) walk(path);
      else if (name === "report.json") found.push(path);
    }
  };
  walk(dir);
  return found.sort((a, b) => statSync(a).mtimeMs - statSync(b).mtimeMs).map((p) => JSON.parse(readFileSync(p, "utf8")));
}

// From the reports sheet's connect button: a manual sign-in with the fake
// dashboard's user key at its address (typed with a trailing slash).
export async function signInManually(page: Page, dashboardUrl: string): Promise<void> {
  await page.getByTestId("reports-connect-account").click();
  await page.getByRole("button", { name: "Manual Sign In" }).click();
  await page.getByRole("button", { name: "Advanced" }).click();
  await page.getByRole("button", { name: "Edit dashboard URL" }).click();
  await page.getByTestId("dashboard-url").fill(`${dashboardUrl}/`);
  await page.getByTestId("api-key").fill(USER_KEY);
  await page.getByTestId("manual-sign-in").click();
  await expect(page.getByTestId("manual-sign-in")).toHaveCount(0, { timeout: scaled(15_000) });
}
