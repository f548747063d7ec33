// Fixtures of the procedure tests: a ProcedureShell per test file, the test
// build's server and a fake code host; per test a page wired to them.

import { test as base, expect, type Page } from "@playwright/test";
import { fileURLToPath } from "node:url";
import { ProcedureShell } from "./procedureShell";
import { startStaticServer, type StaticServer } from "./staticServer";
import { startFakeCodeHost, type FakeCodeHost } from "./codeHost";

const DIST = fileURLToPath(new URL("../../dist-e2e", import.meta.url));

export type ProcedureApp = {
  shell: ProcedureShell;
  server: StaticServer;
  codeHost: FakeCodeHost;
  start(path?: string): Promise<Page>;
};

let current: { shell: ProcedureShell; server: StaticServer; codeHost: FakeCodeHost } | null = null;

export function useProcedureApp(): void {
  base.beforeAll(async () => {
    current = { shell: new ProcedureShell(), server: await startStaticServer(DIST), codeHost: await startFakeCodeHost() };
  });
  base.afterAll(async () => {
    await current?.server.close();
    await current?.codeHost.close();
    current?.shell.dispose();
    current = null;
  });
}

export const test = base.extend<{ app: ProcedureApp }>({
  app: async ({ context }, use) => {
    if (current === null) throw new Error("call useProcedureApp() at the top of the test file");
    const { shell, server, codeHost } = current;
    server.deployment = { defaultDashboardUrl: "http://127.0.0.1:9", codeHostApiBase: codeHost.url, codeHostRawBase: codeHost.url };
    await context.exposeBinding("__zrInvoke", (_source, command: string, args?: Record<string, any>) => shell.handleAsync(command, args));
    await use({
      shell,
      server,
      codeHost,
      async start(path = "/") {
        const page = await context.newPage();
        page.on("console", (m) => m.type() === "error" && console.log(`page: ${m.text().slice(0, 400)}`));
        shell.emit = (event, payload) => page.evaluate(([e, p]) => window.__zrEmit(e as string, p), [event, payload] as const);
        await page.goto(server.url + path);
        await expect(page.getByTestId("app-header")).toBeVisible();
        return page;
      },
    });
  },
});

export { expect };
