// Private X servers for the applications under test, safe for workers that
// start them at the same moment.

import { spawn, type ChildProcess } from "node:child_process";

// The arguments of xvfb-run. xvfb-run -a takes the first display number
// without a lock file, which two workers starting an application at the same
// moment can both take: each worker looks from a range of its own, and so
// does each run of the tests (two checkouts tested at once on one machine),
// by its runner's process id.
export function xvfbArguments(): string[] {
  const worker = Number(process.env.TEST_PARALLEL_INDEX ?? 0);
  const run = process.ppid % 40;
  return ["-n", String(100 + 200 * run + 20 * worker), "-a"];
}

// An X server on a display number it chose itself (it takes the number's
// lock before it answers), ready for clients once the number arrives.
export async function startXvfb(detached: boolean): Promise<{ display: string; server: ChildProcess }> {
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"], {
    detached,
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise<string>((resolve, reject) => {
    let text = "";
    server.stdio[3]!.on("data", (d) => {
      text += String(d);
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    server.once("exit", () => reject(new Error("Xvfb ended")));
  });
  return { display, server };
}
