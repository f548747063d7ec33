// The operator form's benchmark against the real application (its test
// bridge, a real worker from a .venv made by uv): a phase asks with a form
// of 30 components. Prints, over three rounds,
//  (c) a keystroke in one of its text fields to the next paint, against a
//      click on the same idle page to its next paint (goal <= 2).

import { test, expect } from "@playwright/test";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BridgeApp } from "../../frontend/e2e/support/bridgeApp";

const ROUNDS = 3;
const KEYS = 60;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

function fixture(dir: string): string {
  const components: string[] = [];
  for (let i = 0; i < 20; i++) components.push(`        - { type: text_input, key: t${i}, label: Field ${i}, required: true, min_length: 2, pattern: "^[a-z]+$" }`);
  for (let i = 0; i < 4; i++) components.push(`        - { type: number_input, key: n${i}, label: Number ${i}, min: 0, max: 100, step: 0.5 }`);
  for (let i = 0; i < 2; i++) components.push(`        - { type: select, key: s${i}, label: Choice ${i}, required: true, options: [{ value: a, label: A }, { value: b, label: B }] }`);
  for (let i = 0; i < 2; i++) components.push(`        - { type: checklist, key: c${i}, label: List ${i}, options: [{ value: a, label: A }, { value: b, label: B }] }`);
  components.push("        - { type: slider, key: level, label: Level, default_value: 30 }");
  components.push("        - { type: switch, key: ok, label: OK, required: true }");
  const yaml = [
    'name: Prompt Bench\nversion: "1.0.0"',
    "unit:\n  auto_identify: true\n  serial_number:\n    default_value: SN-1\n  part_number:\n    default_value: PN-1",
    "main:\n  - name: Ask\n    key: ask\n    python: phases:ask\n    ui:\n      components:",
    components.join("\n"),
  ].join("\n");
  writeFileSync(join(dir, "procedure.yaml"), yaml + "\n");
  writeFileSync(join(dir, "phases.py"), "def ask():\n    pass\n");
  return join(dir, "procedure.yaml");
}

test("a keystroke in a form of 30 components", async ({ page }) => {
  test.setTimeout(300_000);
  const app = new BridgeApp();
  await app.start();
  const root = mkdtempSync(join(tmpdir(), "zr-prompt-bench-"));
  try {
    const file = fixture(root);
    await page.goto(app.address(`/studio?procedure=${encodeURIComponent(file)}`));
    await expect(page.getByTestId("run-button")).toBeEnabled({ timeout: 60_000 });
    await page.getByTestId("run-button").click();
    const field = page.locator('[data-testid="prompt-component"][data-key="t10"] input');
    await expect(field).toBeVisible({ timeout: 120_000 });
    await expect(page.locator('[data-testid="prompt-component"]')).toHaveCount(30);
    await page.waitForTimeout(1000);

    const lines: string[] = [];
    for (let round = 1; round <= ROUNDS; round++) {
      const { keys, idle } = await field.evaluate(async (input, count) => {
        const el = input as HTMLInputElement;
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        const nextPaint = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const keys: number[] = [];
        const idle: number[] = [];
        for (let i = 0; i < count; i++) {
          // One more letter, as a keystroke gives it, through React's own
          // change handling; the time runs to the frame after it is shown.
          const text = i % 10 === 9 ? "a" : el.value + "b";
          let start = performance.now();
          setValue.call(el, text);
          el.dispatchEvent(new Event("input", { bubbles: true }));
          await nextPaint();
          keys.push(performance.now() - start);
          start = performance.now();
          document.querySelector("main")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
          await nextPaint();
          idle.push(performance.now() - start);
        }
        return { keys, idle };
      }, KEYS);
      await expect(field).toHaveValue(/^[ab]+$/);
      lines.push(`round ${round}: keystroke ${median(keys).toFixed(1)} ms vs idle frame ${median(idle).toFixed(1)} ms: ratio ${(median(keys) / median(idle)).toFixed(2)} (goal <= 2)`);
    }
    console.log(`(c) operator form of 30 components\n${lines.join("\n")}`);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
