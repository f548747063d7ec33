import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { buildBridgeDist } from "./bridgeDist";

// The browser tests' builds of the front end: dist-e2e (the stand-in shell)
// and dist-bridge (the real back end's), made once before any worker starts.
export default function globalSetup(): void {
  const root = fileURLToPath(new URL("../..", import.meta.url));
  execFileSync("npx", ["vite", "build", "--mode", "e2e", "--logLevel", "warn"], { cwd: root, stdio: "inherit" });
  buildBridgeDist();
  process.env.ZR_BRIDGE_DIST_BUILT = "1";
}
