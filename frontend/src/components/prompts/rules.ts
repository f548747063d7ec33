// The check of each operator-form component, one schema per component,
// with the form's own messages, in the language in force when the value is
// checked. A value of the wrong kind fails with the schema library's own
// message.

import { z } from "zod";
import { t, type Values } from "../../i18n/translate";
import { decimalsOf, isChoiceType, isDisplayOnly, isListType, isRequired, orderedBounds, readNumber, valuedOptions, withDecimals, type FormComponent } from "../../lib/prompts/values";

const isEmpty = (v: unknown) => v === undefined || v === null || (typeof v === "string" && v.trim() === "");
const say = (key: string, values?: Values) => t("StudioPage", `components.activeRequestForm.validation.${key}`, values);
// A length limit: one character, or more.
const length = (key: "minLength" | "maxLength", n: number) => say(n === 1 ? key : `${key}Plural`, { count: n });

function textRule(c: FormComponent): z.ZodType {
  let pattern: RegExp | null = null;
  if (typeof c.pattern === "string" && c.pattern !== "") {
    try {
      pattern = new RegExp(c.pattern);
    } catch {
      console.error(`Invalid regex pattern for component ${c.key}`);
    }
  }
  const required = isRequired(c);
  return z.string().superRefine((v, ctx) => {
    if (v === "") {
      if (required) ctx.addIssue({ code: "custom", message: say("required") });
      return;
    }
    const fail = (message: string) => ctx.addIssue({ code: "custom", message });
    if (typeof c.min_length === "number" && v.length < c.min_length) return fail(length("minLength", c.min_length));
    if (typeof c.max_length === "number" && v.length > c.max_length) return fail(length("maxLength", c.max_length));
    if (pattern && !pattern.test(v)) fail(say("invalidFormat"));
  });
}

function numberRule(c: FormComponent): z.ZodType {
  const required = isRequired(c);
  const [lo, hi] = orderedBounds(c.min, c.max);
  const step = typeof c.step === "number" && Number.isFinite(c.step) && c.step !== 0 ? c.step : undefined;
  const d = decimalsOf(c.step);
  const bound = (n: number) => withDecimals(n, d);
  // The end of the bounds' message keys ("mustBeBetween", "requiredBetween"...).
  const bounds = lo !== undefined && hi !== undefined ? "Between" : lo !== undefined ? "AtLeast" : hi !== undefined ? "AtMost" : null;
  const limits = { min: lo === undefined ? "" : bound(lo), max: hi === undefined ? "" : bound(hi) };
  return z.union([z.number(), z.string()]).superRefine((v, ctx) => {
    const fail = (message: string) => ctx.addIssue({ code: "custom", message });
    if (isEmpty(v)) {
      if (bounds) fail(say(`${required ? "required" : "mustBe"}${bounds}`, limits));
      else if (required) fail(say("required"));
      return;
    }
    const n = readNumber(v);
    if (n === undefined) return fail(say("notANumber"));
    if ((lo !== undefined && n < lo) || (hi !== undefined && n > hi)) return fail(say(`mustBe${bounds}`, limits));
    if (step !== undefined) {
      const rest = Math.abs(n % step);
      if (rest > 0.000001 && Math.abs(rest - Math.abs(step)) > 0.000001) fail(say("multipleOf", { step }));
    }
  });
}

function choiceRule(c: FormComponent): z.ZodType {
  const values = valuedOptions(c).map((o) => o.value);
  if (values.length === 0) return z.string().optional().nullable();
  const required = isRequired(c);
  return z
    .string()
    .optional()
    .nullable()
    .superRefine((v, ctx) => {
      if (isEmpty(v)) {
        if (required) ctx.addIssue({ code: "custom", message: say("required") });
        return;
      }
      if (!values.includes(v!)) ctx.addIssue({ code: "custom", message: say("invalidSelection") });
    });
}

function listRule(c: FormComponent): z.ZodType {
  const list = z.array(z.string());
  if (!isRequired(c)) return list;
  return list.superRefine((v, ctx) => {
    if (v.length === 0) ctx.addIssue({ code: "custom", message: say("atLeastOneSelection") });
  });
}

function switchRule(c: FormComponent): z.ZodType {
  if (!isRequired(c)) return z.union([z.boolean(), z.literal("")]).optional().nullable();
  return z
    .union([z.boolean(), z.string()])
    .optional()
    .nullable()
    .superRefine((v, ctx) => {
      if (v === undefined || v === null || v === "") ctx.addIssue({ code: "custom", message: say("required") });
    });
}

export function ruleFor(c: FormComponent): z.ZodType {
  switch (c.type) {
    case "text_input":
    case "textarea":
      return textRule(c);
    case "number_input":
    case "slider":
      return numberRule(c);
    case "switch":
      return switchRule(c);
    default:
      if (isChoiceType(c)) return choiceRule(c);
      if (isListType(c)) return listRule(c);
      return z.string().optional().nullable();
  }
}

export type Rules = Map<string, z.ZodType>;

// The rules of a form's input components, by key.
export function buildRules(components: FormComponent[]): Rules {
  const rules: Rules = new Map();
  for (const c of components) if (!isDisplayOnly(c)) rules.set(c.key, ruleFor(c));
  return rules;
}

// The message of a failed check, else null.
export function check(rule: z.ZodType | undefined, value: unknown): string | null {
  if (!rule) return null;
  const result = rule.safeParse(value);
  if (result.success) return null;
  return result.error.issues[0]?.message || say("invalidValue");
}
