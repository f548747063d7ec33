// A phase that prints a very long line, run once on the command line and
// once in the desktop through its bridge (the window showing the real front
// end): the desktop's process tree may grow by at most twice the command
// line's whole peak. Memory is sampled from /proc over the process trees.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  call, connectPage, descendantsOf, launchBrowser, sleep, sourceDir, startApp, startDisplay, stopApp, tempDir, until,
} from "./harness.mjs";

// The desktop with the real front end in its window (the start page's twin
// shows no console).
const desktop = path.join(sourceDir, "build/zintrover-studio");
const printedMiB = 96;

const PROCEDURE = `name: Loud
version: "1.0"
execution:
  workers: 1
  slots:
    - key: s1
      name: S1
main:
  - name: Shout
    key: shout
    python: phases:shout
`;
const PHASES = `import sys

def shout():
    # One line, written a MiB at a time: the phase itself holds little.
    piece = "x" * (1 << 20)
    for _ in range(${printedMiB}):
        sys.stdout.write(piece)
    sys.stdout.write("\\n")
    sys.stdout.flush()
`;
const PYPROJECT = fs.readFileSync(path.join(sourceDir, "examples/hello/pyproject.toml"), "utf8");

function procedureDir() {
  const dir = tempDir("zr-loud-");
  fs.writeFileSync(path.join(dir, "procedure.yaml"), PROCEDURE);
  fs.writeFileSync(path.join(dir, "phases.py"), PHASES);
  fs.writeFileSync(path.join(dir, "pyproject.toml"), PYPROJECT);
  return dir;
}

// Resident bytes of `pid` and everything below it, now.
function treeResident(pid) {
  let total = 0;
  for (const p of [pid, ...descendantsOf(pid).map((d) => d.pid)]) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${p}/status`, "utf8"));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// Samples the tree every few milliseconds until stopped; the highest sum.
function sampler(pid) {
  let peak = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      peak = Math.max(peak, treeResident(pid));
      await sleep(5);
    }
  })();
  return {
    async stop() {
      running = false;
      await done;
      return peak;
    },
  };
}

const uvEnv = () => {
  const userBin = path.join(execFileSync("python3", ["-m", "site", "--user-base"], { encoding: "utf8" }).trim(), "bin");
  return {
    UV_CACHE_DIR: process.env.UV_CACHE_DIR ?? path.join(process.env.HOME ?? "/root", ".cache", "uv"),
    UV_PYTHON_DOWNLOADS: "never",
    UV_SYSTEM_CERTS: "true",
    PATH: `${userBin}:${process.env.PATH}`,
  };
};

describe("a phase's long output", () => {
  let display;
  const dirs = [];

  before(async () => {
    display = await startDisplay();
  });

  after(async () => {
    await display?.stop();
    for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
  });

  it("costs the desktop no more than twice what it costs the command line", async () => {
    // The command line, in a home of its own.
    const cliDir = procedureDir();
    const cliHome = tempDir("zr-home-");
    dirs.push(cliDir, cliHome);
    const cli = spawn(desktop, ["run", path.join(cliDir, "procedure.yaml")], {
      cwd: cliDir,
      env: { ...process.env, ...uvEnv(), HOME: cliHome, XDG_CACHE_HOME: path.join(cliHome, "cache") },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let cliErr = "";
    cli.stderr.on("data", (d) => (cliErr = (cliErr + d).slice(-4096)));
    const cliSampler = sampler(cli.pid);
    const code = await new Promise((resolve) => cli.once("exit", (c, s) => resolve(c ?? s)));
    const cliPeak = await cliSampler.stop();
    assert.equal(code, 0, cliErr);

    // The desktop, idle first, then the same phase.
    const app = await startApp({ display: display.display, exe: desktop, env: uvEnv() });
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(app.url);
      await connectPage(page);
      const dir = procedureDir();
      dirs.push(dir);
      await until("the window's page", () => app.stdout.length > 0 || descendantsOf(app.child.pid).length >= 2, 30000);
      await sleep(2000);
      const idle = treeResident(app.child.pid);
      const listened = await call(page, "plugin:event|listen", { event: "execution-complete-event", handler: 71 });
      assert.equal(listened.err, undefined);
      const desktopSampler = sampler(app.child.pid);
      const started = await call(page, "execute_parallel_runs", {
        procedureFile: path.join(dir, "procedure.yaml"),
        procedureDir: dir,
        slots: ["s1"],
        prefillUnits: { s1: { serial_number: "SN1" } },
      });
      assert.equal(started.err, undefined, JSON.stringify(started));
      const complete = await until(
        "the run's end",
        () => page.evaluate(() => window.zr.events.find((e) => e.handler === 71)?.payload ?? null),
        300000,
      );
      const desktopPeak = await desktopSampler.stop();
      const growth = desktopPeak - idle;
      const mib = (n) => `${Math.round(n / 2 ** 20)} MiB`;
      console.log(`command line peak ${mib(cliPeak)}; desktop idle ${mib(idle)}, peak ${mib(desktopPeak)}, growth ${mib(growth)}`);
      assert.ok(complete, "the run ended");
      assert.ok(growth <= 2 * cliPeak, `the desktop grew by ${mib(growth)}, the command line's peak was ${mib(cliPeak)}`);
      assert.equal(app.exit, null, app.stderr.slice(-4096));
    } finally {
      await browser.close();
      await stopApp(app);
    }
  });
});
