// The reports sheet signed in to the fake dashboard, on the real back end
// with the page served by the test: the connect button opens the account
// sheet, the open procedure's dashboard procedure is looked up, and the two
// opening actions reach the shell with the right addresses.

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { test, expect, useRealBackEnd } from "../support/realBackEnd";
import { startFakeDashboard } from "../support/fakeDashboard";
import { signInManually } from "../support/reports";
import { scaled } from "../support/timeScale";

useRealBackEnd();

const REPORT = JSON.parse(readFileSync(fileURLToPath(new URL("../../../src/reports/testdata/report_golden.json", import.meta.url)), "utf8"));

test("signed in: the connect button, the linked procedure looked up, Open Dashboard and Open Directory", async ({ app }) => {
  const fake = await startFakeDashboard();
  try {
    const dir = join(app.home, "signed-in");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "procedure.yaml"), "id: proc-1\nname: Signed In\nversion: 1.0.0\nmain:\n  - key: p0\n    name: Phase 0\n");
    const report = (name: string, runId: string, dashboard: object | null) => {
      mkdirSync(join(dir, "reports", name), { recursive: true });
      writeFileSync(join(dir, "reports", name, "report.json"), JSON.stringify({ ...REPORT, run_id: runId, dashboard }, null, 2));
    };
    report("uploaded_slot_1", "11111111-0000-4000-8000-000000000000", { run_id: "dash-run-1", upload_error: null });
    report("local_slot_2", "22222222-0000-4000-8000-000000000000", null);

    // The two opening commands are answered here, so nothing starts on the machine.
    const opened: { cmd: string; args: Record<string, string> }[] = [];
    await app.context.routeWebSocket(/\/ws(\?|$)/, (socket) => {
      const server = socket.connectToServer();
      socket.onMessage((text) => {
        const message = JSON.parse(String(text));
        if (message.cmd === "plugin:shell|open" || message.cmd === "open_report_dir") {
          opened.push(message);
          socket.send(JSON.stringify({ id: message.id, ok: null }));
        } else server.send(text);
      });
      server.onMessage((text) => socket.send(text));
    });
    const page = await app.start(`/studio?procedure=${encodeURIComponent(join(dir, "procedure.yaml"))}`);
    await expect(page.getByTestId("studio-page")).toBeVisible({ timeout: scaled(20_000) });

    await page.getByTestId("header-reports").click();
    await signInManually(page, fake.url);
    await expect.poll(() => fake.callsOf("procedure.get").length).toBeGreaterThan(0);
    expect(decodeURIComponent(fake.callsOf("procedure.get")[0].url)).toContain('"id":"proc-1"');

    // Back in the reports sheet, which stayed open under the account sheet.
    const item = (name: string) => page.getByTestId("reports-sheet").locator(`[data-testid="report-item"][data-directory="${name}"]`);
    await item("uploaded_slot_1").getByTestId("report-chevron").click();
    await item("uploaded_slot_1").getByTestId("report-open-dashboard").click();
    await item("local_slot_2").getByTestId("report-chevron").click();
    await item("local_slot_2").getByTestId("report-open-directory").click();
    await expect.poll(() => opened.length).toBe(2);
    expect(opened.map((m) => [m.cmd, m.args])).toEqual([
      ["plugin:shell|open", { path: `${fake.url}/acme/~/runs/dash-run-1` }],
      ["open_report_dir", { procedureDir: dir, runDir: "local_slot_2" }],
    ]);
  } finally {
    await fake.close();
  }
});
