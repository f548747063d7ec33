import { afterEach, describe, expect, it, vi } from "vitest";
import { buildRules, check, ruleFor } from "./rules";
import { inLanguage } from "../../testing/renderIn";
import { useI18nStore } from "../../i18n/i18nStore";
import { buildAnswer, defaultValue, shownValue, type FormComponent } from "../../lib/prompts/values";

const c = (type: string, extra: Partial<FormComponent> = {}): FormComponent => ({ key: extra.key ?? type, type: type as FormComponent["type"], ...extra });
const opts = (...values: string[]) => values.map((value) => ({ label: value.toUpperCase(), value, image: null }));

describe("what a component shows before it is touched", () => {
  it.each([
    ["a required select: nothing chosen", c("select", { required: true, options: opts("a", "b") }), ""],
    ["a select without `required`: empty", c("select", { options: opts("a", "b") }), ""],
    ["a required radio: nothing chosen", c("radio", { required: true, options: opts("a", "b") }), ""],
    ["a required radio's `default_value`: chosen", c("radio", { required: true, options: opts("a", "b"), default_value: "b" }), "b"],
    ["a required switch: off", c("switch", { required: true }), false],
    ["a switch: unset", c("switch"), ""],
    ["a checklist's text value: split and trimmed", c("checklist", { value: "a, b" }), ["a", "b"]],
    ["a multiselect's empty default: no choice", c("multiselect", { default_value: "" }), []],
    ["`value` before `default_value`", c("text_input", { value: "v", default_value: "d" }), "v"],
    ["an attitude display: level", c("artificial_horizon"), '{"roll":0,"pitch":0}'],
  ])("%s", (_, component, expected) => {
    expect(defaultValue(component)).toEqual(expected);
  });

  it("entered values win over defaults for inputs; display-only components show their value", () => {
    const progress = c("progress", { value: 40 });
    expect(shownValue(progress, { progress: 10 })).toBe(40);
    expect(shownValue(c("checklist", { default_value: ["x"] }), { checklist: "a,b" })).toEqual(["a", "b"]);
    expect(shownValue(c("checklist", { default_value: ["x"] }), { checklist: "" })).toEqual([]);
  });
});

describe("the checks of the form", () => {
  const number = (extra: Partial<FormComponent>) => c("number_input", extra);
  it.each([
    ["step 0.5 refuses 1.2", number({ step: 0.5 }), 1.2, "Must be a multiple of 0.5"],
    ["step 0.5 takes 1.5 and -1.5", number({ step: 0.5 }), -1.5, null],
    ["step 0.1 takes 0.3 despite the float remainder", number({ step: 0.1 }), 0.3, null],
    ["step 0 checks no multiple", number({ step: 0 }), 1.2345, null],
    ["required and bounded, empty", number({ required: true, min: 0, max: 10 }), "", "Required and must be between 0 and 10"],
    ["bounded, empty", number({ min: 0, max: 10 }), "", "Must be between 0 and 10"],
    ["only a minimum, empty", number({ min: 2 }), "", "Must be at least 2"],
    ["required, empty", number({ required: true }), "", "Required"],
    ["not required, empty", number({}), "", null],
    ["a text that is no number", number({}), "abc", "Must be a number"],
    ["a number text in bounds", number({ min: 0, max: 10 }), "7", null],
    ["above the maximum, bounds with the step's decimals", number({ max: 10, step: 0.25 }), 11, "Must be at most 10.00"],
    ["bounds given the wrong way round are swapped", c("slider", { min: 10, max: 0 }), 5, null],
    ["a value of the wrong kind", number({}), true, expect.any(String)],
  ])("number: %s", (_, component, value, expected) => {
    expect(check(ruleFor(component), value)).toEqual(expected);
  });

  it.each([
    ["not required, min length 1, empty", c("text_input", { min_length: 1 }), "", null],
    ["min length 3, two letters", c("text_input", { min_length: 3 }), "ab", "Must be at least 3 characters"],
    ["max length 1, two letters", c("textarea", { max_length: 1 }), "ab", "Must be at most 1 character"],
    ["required, empty", c("text_input", { required: true }), "", "Required"],
    ["pattern", c("text_input", { pattern: "^SN-\\d+$" }), "SN-x", "Invalid format"],
    ["required choice, empty", c("select", { required: true, options: opts("a") }), "", "Required"],
    ["choice, not an option", c("image_choice", { options: opts("a") }), "z", "Invalid selection"],
    ["choice without options takes any text", c("radio", { options: [] }), "z", null],
    ["choice whose options have no values takes any text", c("select", { required: true, options: opts("") }), "", null],
    ["required list, empty", c("checklist", { required: true }), [], "At least one selection required"],
    ["required switch, unset", c("switch", { required: true }), "", "Required"],
    ["switch, off", c("switch"), false, null],
  ])("%s", (_, component, value, expected) => {
    expect(check(ruleFor(component), value)).toEqual(expected);
  });

  describe("in the language in force when the value is checked", () => {
    afterEach(() => useI18nStore.setState({ i18n: "en" }));
    const cases: [string, FormComponent, unknown, string, string][] = [
      ["required and bounded, empty", number({ required: true, min: 0, max: 10 }), "", "Obligatoire et doit être compris entre 0 et 10", "Erforderlich und muss zwischen 0 und 10 liegen"],
      ["only a maximum, above it", number({ max: 10, step: 0.25 }), 11, "Doit être au plus égal à 10.00", "Darf höchstens 10.00 sein"],
      ["off the step", number({ step: 0.5 }), 1.2, "Doit être un multiple de 0.5", "Muss ein Vielfaches von 0.5 sein"],
      ["no number", number({}), "abc", "Doit être un nombre", "Muss eine Zahl sein"],
      ["one letter short of three", c("text_input", { min_length: 3 }), "ab", "Doit contenir au moins 3 caractères", "Muss mindestens 3 Zeichen lang sein"],
      ["one letter over one", c("textarea", { max_length: 1 }), "ab", "Doit contenir au plus 1 caractère", "Darf höchstens 1 Zeichen lang sein"],
      ["off the pattern", c("text_input", { pattern: "^SN-\\d+$" }), "SN-x", "Format non valide", "Ungültiges Format"],
      ["not an option", c("image_choice", { options: opts("a") }), "z", "Sélection non valide", "Ungültige Auswahl"],
      ["a required list, empty", c("checklist", { required: true }), [], "Au moins une sélection est requise", "Mindestens eine Auswahl erforderlich"],
      ["a required switch, unset", c("switch", { required: true }), "", "Obligatoire", "Erforderlich"],
    ];
    it.each(cases)("%s", async (_, component, value, french, german) => {
      // The rule is made before the language changes: its words are the ones in force at the check.
      const rule = ruleFor(component);
      await inLanguage("fr");
      expect(check(rule, value)).toBe(french);
      await inLanguage("de");
      expect(check(rule, value)).toBe(german);
    });
  });

  it("a pattern that does not compile is skipped with a console error", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const rules = buildRules([c("text_input", { key: "sn", pattern: "(" }), c("text", { key: "note" })]);
    expect(error).toHaveBeenCalledWith("Invalid regex pattern for component sn");
    expect(check(rules.get("sn"), "anything")).toBeNull();
    expect(rules.has("note")).toBe(false);
    error.mockRestore();
  });
});

describe("the answer", () => {
  it("carries every input as shown, bound measurements typed, untouched bound defaults included", () => {
    const components = [
      c("number_input", { key: "v", bind: "measurement.voltage" }),
      c("select", { key: "mode", required: true, options: opts("fast", "slow"), default_value: "fast", bind: "measurements.mode" }),
      c("radio", { key: "verdict", required: true, options: opts("pass", "fail"), bind: "measurement.verdict" }),
      c("select", { key: "loose", options: opts("x") }),
      c("slider", { key: "level", default_value: 30 }),
      c("switch", { key: "ok", default_value: "true", bind: "measurement.ok" }),
      c("switch", { key: "seated", required: true, bind: "measurement.seated" }),
      c("switch", { key: "unset" }),
      c("checklist", { key: "steps", bind: "measurement.steps" }),
      c("text", { key: "note", value: "hello" }),
    ];
    const answer = buildAnswer(components, { v: 3.3, steps: "a,b" });
    expect(answer.values).toEqual({
      v: { number_val: 3.3 },
      mode: { string_val: "fast" },
      level: { number_val: 30 },
      ok: { string_val: "true" },
      seated: { bool_val: false },
      steps: { string_val: "a,b" },
    });
    expect(answer.boundMeasurements).toEqual({
      voltage: { number_val: 3.3 },
      mode: { string_val: "fast" },
      ok: { bool_val: true },
      seated: { bool_val: false },
      steps: { string_val: "a,b" },
    });
  });

  it("gathers unit fields into one __unit__ entry, sub-units under sub_units", () => {
    const components = [c("text_input", { key: "sn", bind: "unit.serial_number" }), c("text_input", { key: "pcb", bind: "unit.sub_units.pcb" })];
    const answer = buildAnswer(components, { sn: "SN-7", pcb: "PCB-1" });
    expect(JSON.parse(answer.boundMeasurements!.__unit__!.string_val!)).toEqual({ serial_number: "SN-7", sub_units: { pcb: "PCB-1" } });
  });

  it("an emptied number field is no bound value, and a form without binds sends none", () => {
    expect(buildAnswer([c("number_input", { key: "v", bind: "measurement.v" })], { v: "" }).boundMeasurements).toBeNull();
  });
});

describe("display helpers", () => {
  it.each([
    [null, 5, 3],
    [null, 2, 2],
    [null, 10, 4],
    [null, 1, 1],
    [6, 3, 3],
    [2, 9, 2],
  ])("columns %s with %i options: %i", async (columns, options, expected) => {
    const { imageColumns } = await import("./renderers/images");
    expect(imageColumns(columns, options)).toBe(expected);
  });

  it("reads an attitude from an object or its JSON text; anything else is level", async () => {
    const { readAttitude } = await import("./renderers/display");
    expect(readAttitude('{"roll": 12.5, "pitch": "x"}')).toEqual({ roll: 12.5, pitch: 0 });
    expect(readAttitude({ roll: -3 })).toEqual({ roll: -3, pitch: 0 });
    expect(readAttitude("{not json")).toEqual({ roll: 0, pitch: 0 });
  });
});
