// The dashboard client's benchmark, in one run of the real application
// (through its test bridge, the test build's page) and the fake dashboard:
//  (b) 50 queries issued in one turn (one batched request) to their answers,
//      against one bare fetch of the same batch address (goal <= 1.3);
//  (c) reading the stored API key at start (the installation's secret from
//      the shell, one key derivation, the store read, the decryption),
//      against one bare PBKDF2 derivation of the same cost (goal <= 1.2).

import { test, expect } from "@playwright/test";
import { App } from "../../frontend/e2e/support/app";
import { useTestBuild } from "../../frontend/e2e/support/testBuild";
import { startFakeDashboard, USER_KEY } from "../../frontend/e2e/support/fakeDashboard";

const ROUNDS = 60;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

test("dashboard client", async ({ browser }) => {
  const app = new App();
  const fake = await startFakeDashboard();
  try {
    await app.start();
    const page = await browser.newPage();
    await page.route("**/deployment.json", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ defaultDashboardUrl: app.origin }) }),
    );
    await page.goto(app.address("/"));
    await useTestBuild(page, app.origin);
    await page.goto(app.origin + "/");
    await page.waitForFunction(() => typeof window.__zrDashboardClient === "function");

    // (b) The batch and the bare request of the same address and headers.
    const batch = await page.evaluate(
      async ({ url, key, rounds }) => {
        const client = window.__zrDashboardClient({ dashboardUrl: url, apiKey: key });
        const issue = () => Promise.all(Array.from({ length: 50 }, (_, i) => client.query("procedure.get", { id: `proc-${i % 2 ? 1 : 2}` })));
        await issue(); // the preflight and the connection, for both
        const times: number[] = [];
        for (let i = 0; i < rounds; i++) {
          const start = performance.now();
          await issue();
          times.push(performance.now() - start);
        }
        return times;
      },
      { url: fake.url, key: USER_KEY, rounds: ROUNDS },
    );
    const sent = fake.callsOf("procedure.get");
    expect(sent).toHaveLength(ROUNDS + 1); // one request per turn of 50
    const address = new URL(sent.at(-1)!.url, fake.url).toString();
    const bare = await page.evaluate(
      async ({ address, key, rounds }) => {
        const headers = { Authorization: `Bearer ${key}` };
        await (await fetch(address, { headers })).json();
        const times: number[] = [];
        for (let i = 0; i < rounds; i++) {
          const start = performance.now();
          await (await fetch(address, { headers })).json();
          times.push(performance.now() - start);
        }
        return times;
      },
      { address, key: USER_KEY, rounds: ROUNDS },
    );

    // (c) The stored key read afresh, and the bare derivation.
    const [read, derive] = await page.evaluate(
      async ({ key, rounds }) => {
        const c = window.__zrCredentials;
        await c.saveCredentials(key, "https://dashboard.example.org");
        const reads: number[] = [];
        const derives: number[] = [];
        const enc = new TextEncoder();
        for (let i = 0; i < rounds; i++) {
          c.forgetKey();
          let start = performance.now();
          const got = await c.getApiKey();
          reads.push(performance.now() - start);
          if (got !== key) throw new Error("the stored key did not read back");
          start = performance.now();
          const material = await crypto.subtle.importKey("raw", enc.encode("p".repeat(64)), "PBKDF2", false, ["deriveBits"]);
          await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: enc.encode("s".repeat(32)), iterations: 100_000 }, material, 256);
          derives.push(performance.now() - start);
        }
        return [reads, derives];
      },
      { key: USER_KEY, rounds: 10 },
    );

    const ratio = (x: number, y: number) => (x / y).toFixed(2);
    console.log(
      [
        "",
        `(b) 50 queries in one turn ${median(batch).toFixed(2)} ms vs one bare fetch ${median(bare).toFixed(2)} ms: ratio ${ratio(median(batch), median(bare))} (goal <= 1.3)`,
        `(c) stored key read ${median(read).toFixed(2)} ms vs bare PBKDF2 ${median(derive).toFixed(2)} ms: ratio ${ratio(median(read), median(derive))} (goal <= 1.2)`,
      ].join("\n"),
    );
  } finally {
    await fake.close();
    await app.stop();
    app.dispose();
  }
});
