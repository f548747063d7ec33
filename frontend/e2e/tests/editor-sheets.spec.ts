// The editor sheets against the real application through its test bridge:
// every check reads the procedure file the application wrote.

import { statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import YAML from "yaml";
import { app, closeSheet, expect, openPhase, saved, section, test, useBridgeApp, type Bench } from "../support/sheetBench";
import { scaled } from "../support/timeScale";

useBridgeApp();

const doc = (bench: Bench) => YAML.parse(bench.read());
const phase = (bench: Bench, key: string) => [...(doc(bench).setup ?? []), ...(doc(bench).main ?? [])].find((p: { key?: string }) => p.key === key);

test("the studio opens the fixture", async ({ bench }) => {
  await expect(bench.page.getByTestId("procedure-header")).toContainText("Sheet Bench");
  await expect(bench.page.getByTestId("procedure-version-shown")).toHaveText("v1.9.9");
});

test.describe("procedure sheet", () => {
  test("the version menu raises three-number versions and leaves others", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("procedure-configure").click();
    const field = page.getByTestId("procedure-version");
    const bump = async (from: string, part: "Patch" | "Minor" | "Major") => {
      await field.fill(from);
      await page.getByTestId("version-bump").click();
      await page.getByRole("menuitem", { name: part, exact: true }).click();
      return field.inputValue();
    };
    expect([await bump("1.9.9", "Patch"), await bump("1.9.9", "Minor"), await bump("1.9.9", "Major")]).toEqual(["1.9.10", "1.10.0", "2.0.0"]);
    expect([await bump("1.0", "Patch"), await bump("v1.2.3", "Major")]).toEqual(["1.0", "v1.2.3"]);
    expect([await bump("", "Patch"), await bump("", "Minor"), await bump("", "Major")]).toEqual(["0.0.1", "0.1.0", "1.0.0"]);
    await bump("1.9.9", "Minor");
    await closeSheet(page);
    await expect(page.getByText("Procedure configuration saved")).toBeVisible();
    await saved(bench, (y) => YAML.parse(y).version === "1.10.0", "version 1.10.0 saved");
  });

  test("unlinking leaves the id out", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("procedure-configure").click();
    await section(page, "Dashboard Link");
    // Signed out the dashboard cannot name it: the id shows, and unlinking works.
    await expect(page.getByTestId("linked-procedure-item")).toContainText("dash-123");
    await page.getByTestId("linked-procedure-unlink").click();
    await closeSheet(page);
    const y = await saved(bench, (text) => !/^id:/m.test(text), "id removed");
    expect(YAML.parse(y).name).toBe("Sheet Bench");
  });

  test("an outside edit made while the sheet is open survives its closing", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("procedure-configure").click();
    await page.getByTestId("procedure-name-field").fill("Renamed Bench");
    writeFileSync(bench.file, bench.read().replace("description: Fixture of the editor sheets", "description: Edited outside"));
    await expect(page.getByTestId("procedure-header")).toContainText("Edited outside", { timeout: scaled(10_000) });
    await closeSheet(page);
    const y = await saved(bench, (text) => YAML.parse(text).name === "Renamed Bench", "name saved");
    expect(YAML.parse(y).description).toBe("Edited outside");
  });
});

test.describe("execution sheet", () => {
  test("slot names are cleaned and workers kept within 1 to 99", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("execution-configure").click();
    const workers = page.getByTestId("workers");
    await workers.fill("150");
    await expect(workers).toHaveValue("99");
    await expect(page.getByTestId("workers-plus")).toBeDisabled();
    await workers.fill("0");
    await expect(workers).toHaveValue("1");
    await expect(page.getByTestId("workers-minus")).toBeDisabled();
    await page.getByTestId("workers-plus").click();
    await page.getByTestId("slot-name-0").fill("bay 1/left");
    await expect(page.getByTestId("slot-name-0")).toHaveValue("bay_1left");
    await closeSheet(page);
    await expect(page.getByText("Execution configuration saved")).toBeVisible();
    const y = await saved(bench, (text) => YAML.parse(text).execution?.workers === 2, "workers saved");
    expect(YAML.parse(y).execution.slots[0].name).toBe("bay_1left");
    await expect(page.getByTestId("summary-workers")).toHaveText("2");
  });

  test("closed unchanged it writes nothing and says nothing", async ({ bench }) => {
    const { page } = bench;
    const before = statSync(bench.file).mtimeMs;
    await page.getByTestId("execution-configure").click();
    await closeSheet(page);
    await page.waitForTimeout(2000);
    expect(statSync(bench.file).mtimeMs).toBe(before);
    await expect(page.getByText("Execution configuration saved")).toHaveCount(0);
  });
});

test.describe("unit sheet", () => {
  test("auto-identify turns on with SN-1 and PN-1 and off when the part default is cleared", async ({ bench }) => {
    const { page } = bench;
    await page.getByTestId("unit-row-edit").click();
    const auto = page.getByRole("dialog").getByRole("switch", { name: "Auto-identify" });
    await expect(auto).toBeDisabled();
    await section(page, "Serial Number");
    await page.getByTestId("serial_number-default").fill("SN-1");
    await page.keyboard.press("Tab");
    await expect(auto).toBeDisabled();
    await section(page, "Part Number");
    await page.getByTestId("part_number-default").fill("PN-1");
    await page.keyboard.press("Tab");
    await auto.click();
    let unit = YAML.parse(await saved(bench, (y) => YAML.parse(y).unit?.auto_identify === true, "auto-identify on")).unit;
    expect([unit.serial_number.default_value, unit.part_number.default_value]).toEqual(["SN-1", "PN-1"]);

    await page.getByTestId("part_number-default").fill("");
    await page.keyboard.press("Tab");
    await expect(auto).not.toBeChecked();
    await expect(auto).toBeDisabled();
    await closeSheet(page);
    unit = YAML.parse(await saved(bench, (y) => YAML.parse(y).unit?.auto_identify !== true, "auto-identify off")).unit;
    expect(unit.serial_number.default_value).toBe("SN-1");
    expect(unit.part_number?.default_value ?? null).toBeNull();
  });
});

test.describe("phase sheet", () => {
  test("a changed key then a changed name are both saved", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase C");
    await page.getByTestId("phase-key").fill("c2");
    await page.getByTestId("phase-name").click();
    await page.getByTestId("phase-name").fill("Phase C2");
    await page.getByTestId("phase-key").click();
    await saved(bench, () => phase(bench, "c2")?.name === "Phase C2", "key and name saved");
  });

  test("a key with a space keeps the focus and is not written", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase C");
    await page.getByTestId("phase-key").fill("bad key");
    await page.getByTestId("phase-name").click();
    await expect(page.getByText("Only letters, digits, and underscores are allowed.")).toBeVisible();
    await expect(page.getByTestId("phase-key")).toBeFocused();
    await page.getByTestId("phase-key").fill("c");
    await closeSheet(page);
    await page.waitForTimeout(1500);
    expect(phase(bench, "c")).toBeTruthy();
  });

  test("a phase depending on the edited one is offered as circular; a main phase has no scope", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase A");
    await section(page, "Control Flow");
    await expect(page.getByRole("dialog").getByText("Scope", { exact: true })).toHaveCount(0);
    await page.getByTestId("dependencies").click();
    await expect(page.getByTestId("dependency-b")).toContainText("(circular)");
    await expect(page.getByTestId("dependency-b")).toBeDisabled();
    await expect(page.getByTestId("dependency-c")).toBeEnabled();
    await page.getByTestId("dependency-c").click();
    await page.keyboard.press("Escape");
    await saved(bench, () => JSON.stringify(phase(bench, "a")?.depends_on) === '["c"]', "dependency saved");
  });

  test("durations show in their largest unit; a delay alone writes limit 3", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase C");
    await section(page, "Control Flow");
    // Phase C has no time limit: none is shown.
    await expect(page.getByTestId("phase-timeout-unit")).toHaveText("s");
    await expect(page.getByTestId("phase-timeout-amount")).toHaveValue("");
    for (const [ms, amount, unit] of [
      ["90000", "90", "s"],
      ["7200000", "2", "h"],
      ["1500", "1500", "ms"],
    ]) {
      await page.getByTestId("phase-timeout-unit").click();
      await page.getByRole("menuitem", { name: /milliseconds/ }).click();
      await page.getByTestId("phase-timeout-amount").fill(ms);
      await page.getByTestId("phase-name").click();
      await closeSheet(page);
      await saved(bench, () => durationMs(phase(bench, "c")?.timeout) === Number(ms), `timeout ${ms}`);
      await openPhase(page, "Phase C");
      await section(page, "Control Flow");
      await expect(page.getByTestId("phase-timeout-amount")).toHaveValue(amount);
      await expect(page.getByTestId("phase-timeout-unit")).toHaveText(unit);
    }
    await page.getByTestId("retry-delay-amount").fill("2");
    await page.getByTestId("phase-name").click();
    await saved(bench, () => phase(bench, "c")?.retry?.limit === 3 && durationMs(phase(bench, "c")?.retry?.delay) === 2000, "retry saved");
  });
});

// A duration as the file writes it: milliseconds, or numbers with units
// ("1m30s").
function durationMs(value: unknown): number | null {
  if (typeof value === "number") return value;
  const text = String(value ?? "");
  const parts = [...text.matchAll(/(\d+(?:\.\d+)?)(ms|h|m|s)/g)];
  if (parts.length === 0 || parts.map((p) => p[0]).join("") !== text) return null;
  const unit = { ms: 1, s: 1000, m: 60_000, h: 3_600_000 } as const;
  return parts.reduce((sum, p) => sum + Number(p[1]) * unit[p[2] as keyof typeof unit], 0);
}

test.describe("measurement editor", () => {
  test("adds by name, refuses a repeat, reads expected values and drops the x-axis with the last y-axis", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase C");
    await section(page, "Measurements");
    const addNamed = async (name: string) => {
      await page.getByTestId("measurement-add-action").click();
      await page.getByTestId("measurement-new-name").fill(name);
      await page.getByTestId("measurement-new-add").click();
    };
    await addNamed("Supply Voltage");
    // The file leaves out a key that its name gives.
    await saved(bench, () => phase(bench, "c")?.measurements?.[0]?.name === "Supply Voltage" && (phase(bench, "c")?.measurements?.[0]?.key ?? "supply_voltage") === "supply_voltage", "measurement added");
    await addNamed("Supply Voltage");
    await expect(page.getByText("Measurement name already exists")).toBeVisible();
    await page.getByRole("button", { name: "Cancel" }).click();

    await page.getByTestId("measurement-0").getByRole("button", { name: "Supply Voltage" }).click();
    await page.getByTestId("measurement-0-add-validator").click();
    await page.getByTestId("measurement-0-validator-0-operator").selectOption("==");
    const expected = page.getByTestId("measurement-0-validator-0-expected");
    const cases: [string, unknown][] = [
      ["[1, 2.5, 3]", [1, 2.5, 3]],
      ["[a, 1]", ["a", "1"]],
      ["[]", []],
      ["TRUE", "TRUE"],
      ["-3", -3],
      ["-", "-"],
    ];
    const value = () => phase(bench, "c")?.measurements?.[0]?.validators?.[0]?.expected_value;
    for (const [typed, stored] of cases) {
      await expected.fill(typed);
      await page.getByTestId("measurement-0-unit").click();
      await saved(bench, () => JSON.stringify(value()) === JSON.stringify(stored), `${typed} stored`);
    }
    await expected.fill("True");
    await expect(page.getByTestId("string-bool-warning")).toBeVisible();
    await expected.fill("1.");
    await expect(expected).toHaveValue("1.");
    await expected.pressSequentially("5");
    await page.getByTestId("measurement-0-unit").click();
    await saved(bench, () => value() === 1.5, "1.5 stored");

    await page.getByTestId("measurement-0-add-axis").click();
    await page.getByTestId("measurement-0-y-0-key").fill("ripple_mv");
    await expect(page.getByTestId("measurement-0-y-0-legend")).toHaveValue("Ripple Mv");
    await page.getByTestId("measurement-0-unit").click();
    await saved(bench, () => phase(bench, "c")?.measurements?.[0]?.y_axis?.[0]?.key === "ripple_mv" && "x_axis" in (phase(bench, "c")?.measurements?.[0] ?? {}), "axes saved");
    await page.getByTestId("measurement-0-y-0-delete").click();
    await saved(bench, () => {
      const m = phase(bench, "c")?.measurements?.[0] ?? {};
      return !("x_axis" in m) && !("y_axis" in m);
    }, "axes removed");
  });
});

test.describe("operator interface", () => {
  test("a slider from the phase sheet, the search, and an artificial horizon kept", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase B");
    await section(page, "Operator UI");
    await expect(page.getByTestId("component-list").locator("[data-component-key]")).toHaveCount(1);
    await page.getByTestId("component-add-action").click();
    await page.getByTestId("component-search").fill("image");
    await expect(page.getByTestId("component-types").getByRole("button")).toHaveText([/^Image Choice/, /^Image Checklist/, /^Image Display/]);
    await page.getByTestId("component-search").fill("xyz");
    await expect(page.getByText('No components found matching "xyz"')).toBeVisible();
    await page.getByTestId("component-search").fill("");
    await page.getByTestId("add-component-slider").click();
    const slider = await saved(bench, () => (phase(bench, "b")?.ui?.components ?? []).some((c: { type: string }) => c.type === "slider"), "slider saved");
    const ui = YAML.parse(slider).main.find((p: { key: string }) => p.key === "b").ui.components;
    expect(ui.find((c: { type: string }) => c.type === "slider")).toMatchObject({ min: 0, max: 100, step: 1, required: true });
    expect(ui[0]).toMatchObject({ type: "artificial_horizon", key: "horizon" });
  });

  test("multiselect defaults, width, height and a drag order", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase D");
    await section(page, "Operator UI");
    await page.getByTestId("component-toggle-0").click();
    await expect(page.getByTestId("default-badges").locator("span[data-testid^=default-badge]")).toHaveCount(2);
    await page.getByTestId("default-remove-a").click();
    await saved(bench, () => phase(bench, "d")?.ui?.components?.[0]?.default_value === "b", "default b");

    await page.getByTestId("component-toggle-1").click();
    await page.getByTestId("component-width").fill("50");
    await page.getByTestId("component-label").last().click();
    await saved(bench, () => phase(bench, "d")?.ui?.components?.[1]?.width === "50%", "width 50%");
    await page.getByTestId("component-height-unit").click();
    await page.getByRole("menuitem", { name: "auto", exact: true }).click();
    await page.getByTestId("component-height-unit").click();
    await page.getByRole("menuitem", { name: "pixels" }).click();
    await saved(bench, () => phase(bench, "d")?.ui?.components?.[1]?.height === "100px", "height 100px");

    // A drag by the grip: the caption moves to the top.
    await page.getByTestId("component-toggle-0").click();
    await page.getByTestId("component-toggle-1").click();
    await page.getByTestId("component-grip-0").scrollIntoViewIfNeeded();
    const from = (await page.getByTestId("component-grip-2").boundingBox())!;
    const to = (await page.getByTestId("component-grip-0").boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 12, { steps: 4 });
    await page.mouse.move(to.x + to.width / 2, to.y + 2, { steps: 12 });
    await page.mouse.up();
    const order = () => (phase(bench, "d")?.ui?.components ?? []).map((c: { key: string }) => c.key).join(",");
    await saved(bench, () => order() === "caption,picks,logo", "order saved");
    await closeSheet(page);
    await page.reload();
    await openPhase(page, "Phase D");
    await section(page, "Operator UI");
    await expect(page.getByTestId("component-list").locator("[data-component-key]")).toHaveCount(3);
    expect(await page.getByTestId("component-list").locator("[data-component-key]").evaluateAll((els) => els.map((e) => e.getAttribute("data-component-key")))).toEqual(["caption", "picks", "logo"]);
  });
});

test.describe("python module selector", () => {
  test("a reference without a callable gets the one named as its module", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase A");
    await section(page, "Python");
    await expect(page.getByTestId("python-callable")).toHaveText(/power/);
    await closeSheet(page);
    await saved(bench, () => phase(bench, "a")?.python === "phases.power:power", "callable added");
  });

  test("a chosen file inside gives a dotted module, a neighbour a relative one with the warning", async ({ bench }) => {
    const { page } = bench;
    await openPhase(page, "Phase A");
    await section(page, "Python");
    await app.scriptDialogs(page, [join(bench.dir, "lib", "uut_helpers.py")]);
    await page.getByTestId("python-choose").click();
    await expect(page.getByTestId("python-module")).toHaveValue("lib.uut_helpers");
    await expect(page.getByTestId("python-external")).toHaveCount(0);
    await expect(page.getByTestId("python-callable")).toHaveText(/uut_helpers/);
    await app.scriptDialogs(page, [join(bench.dir, "..", "neighbour", "shared_steps.py")]);
    await page.getByTestId("python-choose").click();
    await expect(page.getByTestId("python-module")).toHaveValue(/^\.\.\/neighbour\/shared_steps$/);
    await expect(page.getByTestId("python-external")).toHaveText("This file is outside the project directory");
    await closeSheet(page);
    await saved(bench, () => String(phase(bench, "a")?.python).startsWith("../neighbour/shared_steps"), "relative module saved");
  });

  test("class mode on a file without classes says so", async ({ bench }) => {
    const { page } = bench;
    await page.getByRole("button", { name: "Configure Relay" }).click();
    await app.scriptDialogs(page, [join(bench.dir, "lib", "functions_only.py")]);
    await page.getByTestId("python-choose").click();
    await expect(page.getByTestId("python-error")).toHaveText("No classes found in module");
  });
});
