import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

// The browser tests' build of the front end (dist-e2e).
export default function globalSetup(): void {
  const root = fileURLToPath(new URL("../..", import.meta.url));
  execFileSync("npx", ["vite", "build", "--mode", "e2e", "--logLevel", "warn"], { cwd: root, stdio: "inherit" });
}
