// The run reports a run wrote below a procedure folder.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";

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
