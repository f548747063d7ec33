// The browser tests' fixtures: per test file (useFreshApp at its top) a
// fresh stand-in shell with data and configuration folders of its own and
// the server of the test build; per test a page wired to that shell.

import { test as base, expect, type Page } from "@playwright/test";
import { fileURLToPath } from "node:url";
import { StandInShell } from "./standInShell";
import { startStaticServer, type StaticServer } from "./staticServer";

const DIST = fileURLToPath(new URL("../../dist-e2e", import.meta.url));

export type App = {
  shell: StandInShell;
  server: StaticServer;
  // Opens the front end at `path` in a new page of the test's context: every
  // store starts afresh, as after a restart of the application.
  start(path?: string): Promise<Page>;
};

let current: { shell: StandInShell; server: StaticServer } | null = null;

export function useFreshApp(): void {
  base.beforeAll(async () => {
    current = { shell: new StandInShell(), server: await startStaticServer(DIST) };
  });
  base.afterAll(async () => {
    await current?.server.close();
    current?.shell.dispose();
    current = null;
  });
}

export const test = base.extend<{ app: App }>({
  app: async ({ context }, use) => {
    if (current === null) throw new Error("call useFreshApp() at the top of the test file");
    const { shell, server } = current;
    await context.exposeBinding("__zrInvoke", (_source, command: string, args?: Record<string, unknown>) => shell.handle(command, args));
    await use({
      shell,
      server,
      async start(path = "/") {
        const page = await context.newPage();
        await page.goto(server.url + path);
        await expect(page.getByTestId("app-header")).toBeVisible();
        return page;
      },
    });
  },
});

export { expect };

// A dashboard address on which nothing listens: every ping fails at once.
export const CLOSED_PORT_URL = "http://127.0.0.1:9";
