// How much longer than on an eight-processor machine a wait may take here:
// the factor scripts/test.sh exports as ZR_TIME_SCALE (the same one that
// scales ctest's limit), else one per processor fewer than six the run may
// use (three on two). Every time limit that is a guess is multiplied by it.
import { availableParallelism } from "node:os";

export const TIME_SCALE = timeScale(process.env.ZR_TIME_SCALE, availableParallelism());

export function timeScale(setting: string | undefined, processors: number): number {
  const given = Number(setting);
  if (setting !== undefined && setting !== "" && Number.isFinite(given) && given > 0) return given;
  return Math.max(1, 6 / Math.max(1, processors));
}

// A limit of `ms` on an unloaded eight-processor machine, for this one.
export const scaled = (ms: number): number => Math.round(ms * TIME_SCALE);
