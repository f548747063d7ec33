import { leftoverChildren } from "./processes";

// After every worker has ended, nothing the tests started may be left.
export default async function globalTeardown(): Promise<void> {
  const left = await leftoverChildren(process.pid);
  if (left.length > 0) {
    throw new Error(`processes left behind: ${left.map((p) => `${p.pid} ${p.name} (${p.state})`).join(", ")}`);
  }
}
