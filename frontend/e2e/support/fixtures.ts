// The browser tests' fixtures: per test file (useFreshApp at its top) the
// real executable with a fresh home, stopped after the file with a check
// that nothing it started is left; per test a browser context whose pages
// reach it through the bridge.

import { test as base, expect, type Page } from "@playwright/test";
import { createServer, type AddressInfo } from "node:net";
import { App } from "./app";

export type AppFixture = {
  app: App;
  // Deployment settings the page reads at start ("/deployment.json").
  deployment: Record<string, unknown>;
  // Opens the front end at `path` in a new page: every store starts afresh.
  open(path?: string): Promise<Page>;
  // A new page that reads `deployment` (nothing loaded yet).
  newPage(): Promise<Page>;
};

let current: App | null = null;

export function useFreshApp(): void {
  base.beforeAll(async () => {
    current = new App();
    await current.start();
  });
  base.afterAll(async () => {
    const app = current;
    current = null;
    try {
      await app?.stop();
    } finally {
      app?.dispose();
    }
  });
}

export const test = base.extend<{ zr: AppFixture }>({
  zr: async ({ context }, use) => {
    if (current === null) throw new Error("call useFreshApp() at the top of the test file");
    const app = current;
    const fixture: AppFixture = {
      app,
      deployment: {},
      async newPage() {
        const page = await context.newPage();
        await page.route("**/deployment.json", (route) =>
          route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(fixture.deployment) }),
        );
        return page;
      },
      async open(path = "/") {
        const page = await fixture.newPage();
        await page.goto(app.address(path));
        await expect(page.getByTestId("app-header")).toBeVisible();
        return page;
      },
    };
    await use(fixture);
  },
});

export { expect };

// A dashboard address on which nothing listens: every ping fails at once.
export async function closedPortUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}
