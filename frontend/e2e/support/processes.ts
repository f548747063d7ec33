// Processes below a given one, read from /proc.

import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { scaled } from "./timeScale";

export type Proc = { pid: number; ppid: number; pgrp: number; state: string; name: string };

function table(): Proc[] {
  const out: Proc[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const [state, ppid, pgrp] = stat.slice(close + 2).split(" ");
      out.push({ pid: Number(entry), ppid: Number(ppid), pgrp: Number(pgrp), state, name: stat.slice(stat.indexOf("(") + 1, close) });
    } catch {
      // Gone while reading.
    }
  }
  return out;
}

export function descendants(root: number): Proc[] {
  const all = table();
  const found: Proc[] = [];
  let frontier = [root];
  while (frontier.length) {
    const next = all.filter((p) => frontier.includes(p.ppid));
    found.push(...next);
    frontier = next.map((p) => p.pid);
  }
  return found;
}

// Resident bytes of `root` and every process below it, now.
export function treeResident(root: number): number {
  let total = 0;
  for (const pid of [root, ...descendants(root).map((p) => p.pid)]) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (m) total += Number(m[1]) * 1024;
    } catch {
      // Gone while reading.
    }
  }
  return total;
}

// Samples treeResident(root) every few milliseconds until stopped; the
// highest sum seen.
export function residentPeak(root: number): { stop(): Promise<number> } {
  let peak = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      peak = Math.max(peak, treeResident(root));
      await new Promise((r) => setTimeout(r, 10));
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

// Waits up to `ms` for every descendant of `root` (but `except`) to end.
export async function leftoverChildren(root: number, except: number[] = [], ms = 5000): Promise<Proc[]> {
  const deadline = Date.now() + scaled(ms);
  for (;;) {
    const left = descendants(root).filter((p) => !except.includes(p.pid));
    if (left.length === 0 || Date.now() > deadline) return left;
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The descendants of `root` that work in `folder`: their working folder or
// their command line is in it.
export function workingIn(root: number, folder: string): Proc[] {
  const inside = (path: string) => path === folder || path.startsWith(`${folder}/`);
  return descendants(root).filter((p) => {
    try {
      if (inside(readlinkSync(`/proc/${p.pid}/cwd`))) return true;
      return readFileSync(`/proc/${p.pid}/cmdline`, "utf8").split("\0").some(inside);
    } catch {
      return false; // gone while reading
    }
  });
}

// Which of `pids` still run (zombies count as ended).
export function stillRunning(pids: number[]): Proc[] {
  return table().filter((p) => pids.includes(p.pid) && p.state !== "Z");
}

// Sends `signal` to the process group `child` leads, SIGKILL after `ms`,
// and waits for `child` to exit.
export async function stopGroup(child: import("node:child_process").ChildProcess, signal: NodeJS.Signals = "SIGTERM", ms = 10_000): Promise<void> {
  const exited = new Promise<void>((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", () => resolve())));
  const kill = (s: NodeJS.Signals) => {
    try {
      process.kill(-child.pid!, s);
    } catch {
      // Already gone.
    }
  };
  kill(signal);
  const timer = setTimeout(() => kill("SIGKILL"), ms);
  await exited;
  clearTimeout(timer);
}

// Fails unless every one of `pids` has ended within `ms`.
export async function expectEnded(pids: number[], what: string, ms = 5000): Promise<void> {
  const deadline = Date.now() + scaled(ms);
  let left = stillRunning(pids);
  while (left.length > 0 && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    left = stillRunning(pids);
  }
  if (left.length > 0) throw new Error(`left behind by ${what}: ${left.map((p) => `${p.pid} ${p.name}`).join(", ")}`);
}
