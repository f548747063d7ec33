// The built front end in the real WebKitGTK window under Xvfb: the stored
// language arrives through the store plug-in, and a menu choice reaches the
// opener (one command round trip each way).

import { test, expect } from "@playwright/test";
import { fileURLToPath } from "node:url";
import { App } from "../support/app";
import { WindowSession } from "../support/window";
import { scaled } from "../support/timeScale";

const SHOT = fileURLToPath(new URL("../.artifacts/screens/window-webkitgtk-de.png", import.meta.url));

test("the window shows the front end and its commands reach the back end", async () => {
  test.setTimeout(scaled(60_000));
  const app = new App();
  app.writeSettings(JSON.stringify({ i18n: "de" }));
  const session = await WindowSession.start(app);
  try {
    await session.waitForWindow("ZintRover Studio");
    // The account menu (right end of the header), then its last item, GitHub.
    await expect
      .poll(
        async () => {
          await session.xdotool("mousemove", "926", "28", "click", "1");
          await new Promise((r) => setTimeout(r, 300));
          await session.xdotool("key", "End", "Return");
          await new Promise((r) => setTimeout(r, 500));
          return app.opened();
        },
        { timeout: scaled(30_000), intervals: [1000] },
      )
      .toContain("https://github.com/zintrover/framework");
    await session.xdotool("key", "Escape");
    await session.screenshot(SHOT);
  } finally {
    await session.stop();
    app.dispose();
  }
});
