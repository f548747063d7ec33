// The front end the tests against the real back end serve, built from the
// current sources: the browser tests' global set-up builds it once for every
// worker (and says so in ZR_BRIDGE_DIST_BUILT), a run without that set-up (the
// benchmarks) once per file.

import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const FRONTEND = fileURLToPath(new URL("../..", import.meta.url));
export const BRIDGE_DIST = join(FRONTEND, "dist-bridge");

export function buildBridgeDist(): void {
  execFileSync("npx", ["vite", "build", "--outDir", "dist-bridge", "--emptyOutDir", "--logLevel", "warn"], { cwd: FRONTEND, stdio: "inherit" });
}
