// The results display's benchmark, three runs; each prints
//  (a) a chart of three series of 10,000 points drawn, against a bare
//      recharts line chart of the same rows in the same page (goal <= 1.3);
//  (b) opening a phase row with 200 measurements over five attempts to its
//      first paint, against JSON.parse of its job-complete records (goal
//      <= 10); the table draws its rows in parts, and the time until all
//      200 are painted, and the work before the paint (render and layout
//      without the wait for the display's frame), are printed beside it.
// The page (results/) is built from the front end's sources by run.sh.

import { test } from "@playwright/test";
import { fileURLToPath } from "node:url";
import { startStaticServer } from "../../frontend/e2e/support/staticServer";

const PAGE = fileURLToPath(new URL("./.out/results-page", import.meta.url));
const POINTS = 10_000;
const ROUNDS = 9;
const CHART_ROUNDS = 3;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

type Bench = { ours(n: number): Promise<number>; bare(n: number): Promise<number>; openRow(): Promise<{ first: number; all: number; work: number }>; parseRecords(): number };

for (const run of [1, 2, 3]) {
  test(`run ${run}`, async ({ page }) => {
    const site = await startStaticServer(PAGE);
    try {
      await page.goto(`${site.url}/`);
      await page.waitForFunction(() => (window as unknown as { __bench?: { ready: boolean } }).__bench?.ready);
      const times = await page.evaluate(
        async ({ points, rounds, chartRounds }) => {
          const b = (window as unknown as { __bench: Bench }).__bench;
          const out = { ours: [] as number[], bare: [] as number[], open: [] as number[], all: [] as number[], work: [] as number[], parse: [] as number[] };
          // Alternated, so that both sides see the same machine.
          for (let i = 0; i < rounds; i++) {
            if (i < chartRounds) {
              out.bare.push(await b.bare(points));
              out.ours.push(await b.ours(points));
            }
            const opened = await b.openRow();
            out.open.push(opened.first);
            out.all.push(opened.all);
            out.work.push(opened.work);
            out.parse.push(b.parseRecords());
          }
          return out;
        },
        { points: POINTS, rounds: ROUNDS, chartRounds: CHART_ROUNDS },
      );
      const [ours, bare, open, all, work, parse] = [median(times.ours), median(times.bare), median(times.open), median(times.all), median(times.work), median(times.parse)];
      console.log(`run ${run}: (a) chart of 3 x ${POINTS} points ${ours.toFixed(1)} ms vs bare recharts ${bare.toFixed(1)} ms: ratio ${(ours / bare).toFixed(2)} (goal <= 1.3)`);
      console.log(`run ${run}: (b) phase row, 200 measurements x 5 attempts, first paint ${open.toFixed(1)} ms vs JSON.parse ${parse.toFixed(2)} ms: ratio ${(open / parse).toFixed(1)} (goal <= 10); rendered and laid out ${work.toFixed(1)} ms: ratio ${(work / parse).toFixed(1)}; all rows painted ${all.toFixed(1)} ms: ratio ${(all / parse).toFixed(1)}`);
    } finally {
      await site.close();
    }
  });
}
