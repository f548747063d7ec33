// The window itself under a private X server: its title and size, the
// start page, runs started, stopped and killed from the page with their
// events in order, and the close during a real run (workers and plugs),
// which ends the process with status 0, reports written, nothing left; a
// phase's daemon (in a session of its own) ends with its run or the exit.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import {
  alive, artefacts, call, closeWindow, connectPage, launchBrowser, openBridgePage, screenshot, sleep, startApp,
  sourceDir, startDisplay, stopApp, tempDir, timeScale, until, windowOf,
} from "./harness.mjs";

const phases = `import time

def reads_meter(meter, measurements):
    measurements["reading"] = meter.read()

def short_sleep():
    time.sleep(0.3)

def sleeps():
    open("started", "w").close()
    time.sleep(60)

def closing():
    open("closed", "w").close()
`;
const plugs = `class Meter:
    def read(self):
        return 1.5
`;

function procedureFolder(main, count) {
  const dir = tempDir("zr-procedure-");
  let yaml = 'name: Window run\nversion: "1.0"\nexecution:\n  workers: 2\n';
  yaml += "plugs:\n  - name: Meter\n    key: meter\n    python: plugs:Meter\n    scope: each\n";
  yaml += "setup:\n  - name: Read Meter\n    python: phases:reads_meter\n";
  yaml += "main:\n";
  for (let i = 0; i < count; i++) yaml += `  - name: Work ${i}\n    python: phases:${main}\n`;
  yaml += "teardown:\n  - name: Closing\n    python: phases:closing\n";
  fs.writeFileSync(path.join(dir, "procedure.yaml"), yaml);
  fs.writeFileSync(path.join(dir, "phases.py"), phases);
  fs.writeFileSync(path.join(dir, "plugs.py"), plugs);
  return dir;
}

const runEvents = [
  "initialization-status-event",
  "execution-progress-event",
  "job-progress-event",
  "execution-complete-event-payload",
  "orchestrator-cleanup-complete-event",
  "orchestrator-teardown-complete-event",
];

// Starts the folder's procedure on slots A and B; the execution id.
async function startRun(page, dir) {
  const start = await call(page, "execute_parallel_runs", {
    procedureFile: path.join(dir, "procedure.yaml"),
    procedureDir: dir,
    slots: ["A", "B"],
    prefillUnits: {},
  });
  assert.equal(typeof start.ok, "string", JSON.stringify(start));
  return start.ok;
}

async function listenToRuns(page) {
  for (const [i, event] of runEvents.entries()) {
    const answer = await call(page, "plugin:event|listen", { event, handler: i + 1 });
    assert.equal(typeof answer.ok, "number", JSON.stringify(answer));
  }
}

// The events since `from` (one run at a time: job events carry no run id).
const eventsSince = (page, from) => page.evaluate((i) => window.zr.events.slice(i), from);

describe("the window", () => {
  let session, display, page;

  before(async () => {
    session = await openBridgePage();
    ({ display, page } = session);
    await listenToRuns(page);
  });

  after(async () => session?.close());

  it("opens titled and sized as configured, showing the start page", async () => {
    const window = await windowOf(session.app, display.display);
    assert.equal(window.width, 1024);
    assert.equal(window.height, 768);
    await sleep(1500);  // the page's one call answered and painted
    screenshot(display.display, path.join(artefacts, "window-start-page.png"));
    assert.ok(fs.statSync(path.join(artefacts, "window-start-page.png")).size > 1000);
  });

  it("starts, stops and kills runs from the page, the events in order", async () => {
    for (const kill of [false, true]) {
      const dir = procedureFolder(kill ? "sleeps" : "short_sleep", kill ? 1 : 20);
      try {
        const from = await page.evaluate(() => window.zr.events.length);
        const id = await startRun(page, dir);
        await until("a running job", async () =>
          (await eventsSince(page, from)).some((e) => e.event === "job-progress-event"), 60000);
        const answer = await call(page, kill ? "kill_execution" : "stop_execution", { executionId: id });
        assert.deepEqual(answer.ok, null);
        const events = await until(
          "the run's end",
          async () => {
            const all = await eventsSince(page, from);
            return all.some((e) => e.event === "orchestrator-teardown-complete-event" && e.payload.execution_id === id)
              ? all
              : null;
          },
          60000,
        );
        const names = events.map((e) => e.event);
        const statuses = events.filter((e) => e.event === "initialization-status-event").map((e) => e.payload.status);
        assert.deepEqual(statuses.slice(0, 2), ["initializing", "ready"]);
        const end = names.filter((n) => n.startsWith("execution-complete") || n.startsWith("orchestrator-"));
        assert.deepEqual(end, [
          "execution-complete-event-payload",
          "orchestrator-cleanup-complete-event",
          "orchestrator-teardown-complete-event",
        ]);
        assert.ok(names.indexOf("initialization-status-event") < names.indexOf("job-progress-event"));
        assert.ok(names.lastIndexOf("job-progress-event") < names.indexOf("execution-complete-event-payload"));
        // A stop still runs the teardown; a kill does not.
        assert.equal(fs.existsSync(path.join(dir, "closed")), !kill);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    }
  });
});

describe("closing the window", () => {
  it("during a run kills its workers and plugs, writes the reports and exits 0", async () => {
    const display = await startDisplay();
    const app = await startApp({ display: display.display });
    const browser = await launchBrowser();
    const dir = procedureFolder("sleeps", 1);
    try {
      const page = await browser.newPage();
      await page.goto(app.url);
      await connectPage(page);
      await startRun(page, dir);
      await until("the phase running", () => fs.existsSync(path.join(dir, "started")), 60000);
      app.noteHelpers();
      const python = [...app.helpers].filter((pid) => {
        try {
          return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("python");
        } catch {
          return false;
        }
      });
      assert.ok(python.length >= 3, "two workers and the plugs run");
      const window = await windowOf(app, display.display);
      const asked = Date.now();
      closeWindow(display.display, window.id);
      const exit = await Promise.race([app.exited, sleep(20000 * timeScale).then(() => null)]);
      assert.ok(exit, "the application ended");
      assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null });
      console.log(`closed in ${exit.at - asked} ms`);
      assert.ok(!app.stdout.includes("Process cleanup timed out after 5s, forcing exit"), app.stdout);
      assert.ok(app.stdout.includes("Setting shutdown flags for execution: "), app.stdout);
      assert.ok(app.stdout.includes("All workers killed, exiting application"), app.stdout);
      const reports = fs.readdirSync(path.join(dir, "reports"));
      assert.equal(reports.length, 2, reports.join(" "));
      for (const r of reports) assert.ok(fs.existsSync(path.join(dir, "reports", r, "report.json")), r);
    } finally {
      await browser.close();
      await stopApp(app);
      await display.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it("ends what a phase leaves in a session of its own with the run, and at the exit", async () => {
    const folder = (main) => {
      const dir = tempDir("zr-procedure-");
      const yaml = `name: Daemons\nversion: "1.0"\nexecution:\n  workers: 2\nmain:\n  - name: Daemon\n    python: phases:${main}\n`;
      fs.writeFileSync(path.join(dir, "procedure.yaml"), yaml);
      fs.copyFileSync(path.join(sourceDir, "src/execution/orchestrator/testdata/daemon_phases.py"), path.join(dir, "phases.py"));
      return dir;
    };
    const daemons = (dir) =>
      ["A", "B"].map((slot) => {
        const file = path.join(dir, `daemon-${slot}.pid`);
        assert.ok(fs.existsSync(file), `no daemon for ${slot}: ${app.stdout.slice(-4000)}`);
        return Number(fs.readFileSync(file, "utf8"));
      });
    const display = await startDisplay();
    const app = await startApp({ display: display.display });
    const browser = await launchBrowser();
    const ended = folder("leaves_daemon");
    const running = folder("daemon_then_sleep");
    const left = [];
    try {
      const page = await browser.newPage();
      await page.goto(app.url);
      await connectPage(page);
      await listenToRuns(page);
      const from = await page.evaluate(() => window.zr.events.length);
      const id = await startRun(page, ended);
      await until("the run's end", async () =>
        (await eventsSince(page, from)).some(
          (e) => e.event === "orchestrator-teardown-complete-event" && e.payload.execution_id === id), 60000);
      left.push(...daemons(ended));
      await until("the run's daemons to end", () => !left.some(alive), 10000);

      await startRun(page, running);
      // Each slot's phase writes its daemon's id before it sleeps; "started"
      // says only that one of them got there.
      await until("both slots' phases running", () =>
        ["A", "B"].every((slot) => fs.existsSync(path.join(running, `daemon-${slot}.pid`))), 60000);
      const living = daemons(running);
      left.push(...living);
      assert.ok(living.every(alive), "the running phases' daemons live");
      closeWindow(display.display, (await windowOf(app, display.display)).id);
      const exit = await Promise.race([app.exited, sleep(20000 * timeScale).then(() => null)]);
      assert.deepEqual(exit && { code: exit.code, signal: exit.signal }, { code: 0, signal: null });
      await until("the daemons to end with the application", () => !left.some(alive), 10000);
    } finally {
      for (const pid of left.filter(alive)) process.kill(pid, "SIGKILL");
      await browser.close();
      await stopApp(app);
      await display.stop();
      for (const dir of [ended, running]) fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it("SIGINT and SIGTERM take the close path and exit with 128 + the signal", async () => {
    const display = await startDisplay();
    try {
      for (const [signal, code] of [["SIGINT", 130], ["SIGTERM", 143]]) {
        const app = await startApp({ display: display.display, bridge: false });
        await windowOf(app, display.display);
        app.child.kill(signal);
        const exit = await app.exited;
        assert.deepEqual({ code: exit.code, signal: exit.signal }, { code, signal: null });
        assert.ok(app.stdout.includes("All workers killed, exiting application"), app.stdout);
        await stopApp(app);
      }
    } finally {
      await display.stop();
    }
  });
});
