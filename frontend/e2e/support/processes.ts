// Processes below a given one, read from /proc.

import { readdirSync, readFileSync } from "node:fs";

type Proc = { pid: number; ppid: number; state: string; name: string };

function table(): Proc[] {
  const out: Proc[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const close = stat.lastIndexOf(")");
      const [state, ppid] = stat.slice(close + 2).split(" ");
      out.push({ pid: Number(entry), ppid: Number(ppid), state, name: stat.slice(stat.indexOf("(") + 1, close) });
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

// Waits up to `ms` for every descendant of `root` (but `except`) to end.
export async function leftoverChildren(root: number, except: number[] = [], ms = 5000): Promise<Proc[]> {
  const deadline = Date.now() + ms;
  for (;;) {
    const left = descendants(root).filter((p) => !except.includes(p.pid));
    if (left.length === 0 || Date.now() > deadline) return left;
    await new Promise((r) => setTimeout(r, 100));
  }
}
