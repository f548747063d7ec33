import { describe, expect, it } from "vitest";
import type { MeasurementSpec, ValidatorSpec } from "../../bindings";
import { renderIn, textOf } from "../../testing/renderIn";
import { ResultRow } from "./MeasurementRow";
import type { ResultMeasurement } from "./MeasurementTable";

const bound = (operator: string, expected_value: unknown, outcome: ValidatorSpec["outcome"]) => ({ operator, expected_value, outcome }) as ValidatorSpec;

// What a result row shows of a measurement (its value untagged, as the
// run view hands it over): its outcome (the row's and its badge's), the
// value cell's text, the limit parts drawn as failed and how many chips
// read "not judged".
async function shown(value: unknown, validators: ValidatorSpec[]) {
  const result = { name: "m", value, validators, unit: null, aggregations: null } as unknown as ResultMeasurement;
  const spec = { key: "m", name: "M", validators } as MeasurementSpec;
  const html = await renderIn(
    "en",
    <table>
      <tbody>
        <ResultRow result={result} spec={spec} columns={5} withValues showOutcome />
      </tbody>
    </table>,
  );
  const cell = html.match(/data-testid="measurement-value">(.*?)<\/td>/)?.[1] ?? "";
  return {
    outcome: html.match(/data-outcome="(\w+)"/)?.[1],
    badge: html.match(/data-testid="outcome-badge" data-state="(\w+)"/)?.[1],
    value: textOf(cell),
    failed: [...html.matchAll(/data-failed="true"[^>]*>([^<]*)</g)].map((m) => textOf(m[1]!)),
    notJudged: [...html.matchAll(/data-testid="not-judged"[^>]*>([^<]*)</g)].map((m) => textOf(m[1]!)),
  };
}

describe("a result row", () => {
  it.each([
    ["a text its numeric bound could not judge", "abc", [bound("<", 10, "UNSET")], "FAIL", '"abc"', ["10"], ["not judged"]],
    ["a number beside a judged bound and a quoted-text one", 3, [bound(">=", 1, "PASS"), bound("<=", "5", "UNSET")], "FAIL", "3", ['"5"'], ["not judged"]],
    ["a None that one limit judged and another could not", null, [bound("!=", 0, "PASS"), bound("<", 10, "UNSET")], "FAIL", "", ["10"], ["not judged"]],
    ["a value its limit passed", 3, [bound("<", 10, "PASS")], "PASS", "3", [], []],
    ["a value its limit failed", 3, [bound("<", 2, "FAIL")], "FAIL", "3", ["2"], []],
    ["a limit never measured", null, [bound("<", 10, "UNSET")], "FAIL", "not measured", [], []],
    ["a value without limits", 3, [], "UNSET", "3", [], []],
  ])("shows %s", async (_what, value, validators, outcome, text, failed, notJudged) => {
    const row = await shown(value, validators);
    expect(row).toEqual({ outcome, badge: outcome.toLowerCase(), value: text, failed, notJudged });
  });
});
