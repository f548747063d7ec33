// A run whose reports folder is on a full disk (a small tmpfs, mounted as
// root), against the real application through its test bridge: the phase
// passes, but its report cannot be written, and the page says so with the
// back end's reason, naming the file.

import { test as base, expect, type Page } from "@playwright/test";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { app, useBridgeApp } from "../support/sheetBench";
import { benchFolder, childrenWatch, removeBenchFolder } from "../support/runBench";
import { scaled } from "../support/timeScale";

const SCREENS = fileURLToPath(new URL("../.artifacts/screens", import.meta.url));
mkdirSync(SCREENS, { recursive: true });

const PROCEDURE = `name: Full Disk
version: "1.0.0"
execution:
  slots:
    - key: slot_a
      name: SLOT_A
main:
  - name: Quick
    key: quick
    python: phases:quick
`;

useBridgeApp();
base.describe.configure({ timeout: scaled(180_000) });

const test = base.extend<{ bench: { dir: string; page: Page } }>({
  bench: async ({ page }, use) => {
    base.skip(process.getuid?.() !== 0, "mounting a small file system needs root");
    const folder = benchFolder("full-disk", { "phases.py": "def quick():\n    pass\n", "procedure.yaml": PROCEDURE });
    const { dir } = folder;
    const reports = join(dir, "reports");
    mkdirSync(reports);
    const mounted = spawnSync("mount", ["-t", "tmpfs", "-o", "size=256k", "tmpfs", reports]).status === 0;
    base.skip(!mounted, "cannot mount a tmpfs here");
    // Every block taken (dd ends with "No space left on device").
    spawnSync("dd", ["if=/dev/zero", `of=${join(reports, "filler")}`, "bs=4k", "status=none"]);
    const noneLeft = childrenWatch(app.pid!);
    try {
      await use({ dir, page });
      await noneLeft();
    } finally {
      execFileSync("umount", [reports]);
      removeBenchFolder(folder);
    }
  },
});

test("a report that cannot be written is shown with its reason when the run ends", async ({ bench }) => {
  const { page, dir } = bench;
  await page.goto(app.address(`/studio?procedure=${encodeURIComponent(join(dir, "procedure.yaml"))}`));
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
  await page.getByTestId("run-button").click();
  const form = page.getByTestId("unit-form-slot_a");
  await expect(form).toBeVisible({ timeout: scaled(120_000) });
  await form.getByTestId("unit-field-serial_number").fill("SN-1");
  await form.getByTestId("unit-field-part_number").fill("PN-1");
  await form.getByTestId("unit-continue").click();
  const toast = page.locator("[data-sonner-toast]").filter({ hasText: "Report not written" });
  await expect(toast).toBeVisible({ timeout: scaled(120_000) });
  // The reason is long: the toast opens it whole on "...".
  await toast.getByRole("button", { name: "...", exact: true }).click();
  const description = toast.getByTestId("error-toast-description");
  await expect(description).toContainText(`Failed to write report: cannot write ${join(dir, "reports")}/`);
  await expect(description).toContainText("/report.json: No space left on device");
  await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: scaled(60_000) });
  await page.screenshot({ path: join(SCREENS, "run-report-not-written-en.png") });
});
