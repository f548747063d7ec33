import { describe, expect, it } from "vitest";
import superjson from "superjson";
import { convertReportToRun } from "./runRecord";

const T0 = Date.UTC(2025, 2, 7, 13, 25, 1, 0);

const phase = (patch: Record<string, unknown> = {}) => ({
  name: "Power up",
  outcome: "pass",
  start_time: T0 + 100,
  duration_ms: 1500,
  measurements: [],
  logs: [],
  error: null,
  retry_count: 0,
  ...patch,
});

const report = (patch: Record<string, unknown> = {}) => ({
  run_id: "9f3c2a1b-0000-4000-8000-000000000000",
  timestamp: T0,
  duration_ms: 4250,
  procedure: { name: "Power board", version: "1.2.0" },
  outcome: "pass",
  unit: { serial_number: "SN1", part_number: "P1", revision_number: "B", batch_number: null, sub_units: { battery: "B-7", main_board: "MB 1" } },
  phases: [phase()],
  ...patch,
});

const measurement = (patch: Record<string, unknown>) => convertReportToRun(report({ phases: [phase({ measurements: [{ name: "m", value: null, ...patch }] })] }), "p").phases[0].measurements[0];

describe("the run record of a report", () => {
  it("maps the header fields, the unit and the times", () => {
    const run = convertReportToRun(report(), "proc-1");
    expect(run).toMatchObject({
      outcome: "PASS",
      procedure_id: "proc-1",
      procedure_version: "1.2.0",
      started_at: "2025-03-07T13:25:01.000Z",
      ended_at: "2025-03-07T13:25:05.250Z",
      serial_number: "SN1",
      part_number: "P1",
      revision_number: "B",
      batch_number: undefined,
      sub_units: ["B-7", "MB 1"],
    });
    expect(run.phases[0]).toEqual({
      name: "Power up",
      outcome: "PASS",
      started_at: "2025-03-07T13:25:01.100Z",
      ended_at: "2025-03-07T13:25:02.600Z",
      docstring: null,
      measurements: [],
      retry_count: 0,
    });
  });

  it.each([
    ["pass", "PASS", "PASS"],
    ["FAIL", "FAIL", "FAIL"],
    ["error", "ERROR", "ERROR"],
    ["stop", "ERROR", "ERROR"],
    ["retry", "ERROR", "ERROR"],
    ["timeout", "TIMEOUT", "ERROR"],
    ["aborted", "ABORTED", "ERROR"],
    ["skip", "ERROR", "SKIP"],
  ])("the outcome %j is %j for the run and %j for a phase", (word, forRun, forPhase) => {
    const run = convertReportToRun(report({ outcome: word, phases: [phase({ outcome: word })] }), "p");
    expect([run.outcome, run.phases[0].outcome]).toEqual([forRun, forPhase]);
  });

  it("sends a missing part number as undefined, noted so on the wire; no unit gives an empty serial number", () => {
    const run = convertReportToRun(report({ unit: { serial_number: "SN1" } }), "p");
    expect(run.part_number).toBeUndefined();
    expect("part_number" in run).toBe(true);
    expect(superjson.serialize(run).meta?.values).toMatchObject({ part_number: ["undefined"], sub_units: ["undefined"] });
    const bare = convertReportToRun(report({ unit: null, procedure: { version: "" } }), "p");
    expect([bare.serial_number, bare.sub_units, bare.procedure_version]).toEqual(["", undefined, null]);
  });

  it.each([
    ["a tagged number", { Numeric: 3.3 }, 3.3],
    ["a tagged null", { Null: null }, null],
    ["a null as a report writes it", "Null", null],
    ["a tagged text", { String: "a" }, "a"],
    ["a tagged list", { Array: [1, "a"] }, [1, "a"]],
    ["a tagged object", { Object: { a: 1 } }, { a: 1 }],
    ["an untagged object", { a: 1 }, { a: 1 }],
    ["an object of two tags", { Numeric: 1, String: "a" }, { Numeric: 1, String: "a" }],
    ["a plain number", 7, 7],
  ])("unwraps %s", (_what, value, sent) => {
    const m = measurement({ value });
    expect(m.measured_value).toEqual(sent);
    expect("measured_value" in m).toBe(true);
  });

  it("sends a limit never measured without a value, failed, with its limits", () => {
    const m = measurement({ value: "Null", unit: "V", validators: [{ outcome: "UNSET", operator: "<=", expected_value: 4 }] });
    expect(m).toEqual({ name: "m", outcome: "FAIL", units: "V", validators: [{ outcome: "UNSET", operator: "<=", expected_value: 4, expression: undefined }] });
    // A null that its limits judged is a measured null.
    expect(measurement({ value: "Null", validators: [{ outcome: "FAIL", operator: "==", expected_value: 0 }] })).toMatchObject({ outcome: "FAIL", measured_value: null });
    expect(measurement({ value: "Null", validators: [] })).toMatchObject({ outcome: "UNSET", measured_value: null });
  });

  it("sends no value for a missing one and axes for a multi-dimensional one", () => {
    expect("measured_value" in measurement({ value: null })).toBe(false);
    const m = measurement({
      value: {
        MultiDimensional: {
          x_axis: { data: [1, 2], unit: "s", legend: "Time", key: "t" },
          y_axis: [{ data: "bad", unit: "", description: "Volts", legend: "V", validators: [{ outcome: "pass", operator: "<", expected_value: 5 }] }],
        },
      },
    });
    expect(m).toEqual({
      name: "m",
      outcome: "UNSET",
      x_axis: { data: [1, 2], units: "s", description: "Time" },
      y_axis: [{ data: [], description: "Volts", validators: [{ outcome: "PASS", operator: "<", expected_value: 5, expression: undefined }] }],
    });
  });

  it.each([
    ["the first PASS or FAIL of the validators", [{ outcome: "fail" }, { outcome: "PASS" }], [{ type: "mean", outcome: "PASS", value: 1 }], "FAIL"],
    ["FAIL for a validator that could not judge", [{ outcome: "PASS" }, { outcome: "unset" }], [{ type: "mean", outcome: "PASS", value: 1 }], "FAIL"],
    ["the aggregations without validators", [], [{ type: "mean", outcome: "Pass", value: 1 }], "PASS"],
    ["UNSET without either", [], null, "UNSET"],
  ])("takes %s as the measurement's outcome", (_what, validators, aggregations, outcome) => {
    expect(measurement({ validators, aggregations }).outcome).toBe(outcome);
  });

  it.each([
    ["a text its numeric bound could not judge", { String: "abc" }, [{ outcome: "UNSET", operator: "<", expected_value: 10 }], "FAIL", "abc"],
    ["a number beside a judged bound and a quoted-text one", { Numeric: 3 }, [{ outcome: "PASS", operator: ">=", expected_value: 1 }, { outcome: "UNSET", operator: "<=", expected_value: "5" }], "FAIL", 3],
    ["a None that one limit judged and another could not", "Null", [{ outcome: "PASS", operator: "!=", expected_value: 0 }, { outcome: "UNSET", operator: "<", expected_value: 10 }], "FAIL", null],
    ["a value its limit passed", { Numeric: 3 }, [{ outcome: "PASS", operator: "<", expected_value: 10 }], "PASS", 3],
    ["a value without limits", { Numeric: 3 }, [], "UNSET", 3],
  ])("sends %s with its value, its limits as judged and its outcome", (_what, value, validators, outcome, sent) => {
    const m = measurement({ value, validators });
    expect(m).toMatchObject({ outcome, measured_value: sent });
    expect(m.validators?.map((v) => v.outcome)).toEqual(validators.length ? validators.map((v) => v.outcome) : undefined);
  });

  it("passes plain expected values and lists of one kind only", () => {
    const values = [1.5, true, "x", [1, 2], ["a", "b"], [], [1, "a"], { a: 1 }, null];
    const m = measurement({ validators: values.map((expected_value) => ({ outcome: "PASS", operator: "==", expected_value })) });
    expect(m.validators!.map((v) => v.expected_value)).toEqual([1.5, true, "x", [1, 2], ["a", "b"], [], undefined, undefined, undefined]);
    expect(measurement({ validators: [{}] }).validators).toEqual([{ outcome: "UNSET", operator: undefined, expected_value: undefined, expression: undefined }]);
  });

  it("drops aggregations without an outcome or a value, and the field when none is left", () => {
    const m = measurement({ aggregations: [{ type: "mean", value: 2 }, { type: "max", outcome: "PASS", value: null }], unit: "", description: "" });
    // The outcome reads the aggregations as stored.
    expect(m).toEqual({ name: "m", outcome: "PASS" });
    const kept = measurement({ aggregations: [{ type: "mean", value: 2 }, { type: "min", outcome: "unset", value: 0, validators: [] }], unit: "V", description: "Rail" });
    expect(kept).toEqual({ name: "m", outcome: "UNSET", units: "V", docstring: "Rail", aggregations: [{ type: "min", outcome: "UNSET", value: 0, unit: undefined, validators: undefined }] });
  });

  it("sends a phase's error text as its docstring, and null for none or an empty one", () => {
    const run = convertReportToRun(report({ phases: [phase({ error: "Timeout after 1.5 seconds" }), phase({ error: "" }), phase({ error: undefined })] }), "p");
    expect(run.phases.map((p) => p.docstring)).toEqual(["Timeout after 1.5 seconds", null, null]);
  });

  it("flattens the logs of all phases in phase order with mapped levels", () => {
    const log = (level: unknown, message: string, second = 0) => ({ level, message, timestamp: `2025-03-07T14:25:0${second}.5+01:00`, file: "a.py", line: 3 });
    const run = convertReportToRun(report({ phases: [phase({ logs: [log("warn", "a", 1), log("CRITICAL", "b", 2)] }), phase({ logs: [log("trace", "c", 3), log(undefined, "d", 4)] })] }), "p");
    expect(run.logs).toEqual([
      { level: "WARNING", timestamp: "2025-03-07T13:25:01.500Z", message: "a", source_file: "studio_export", line_number: 0 },
      { level: "CRITICAL", timestamp: "2025-03-07T13:25:02.500Z", message: "b", source_file: "studio_export", line_number: 0 },
      { level: "INFO", timestamp: "2025-03-07T13:25:03.500Z", message: "c", source_file: "studio_export", line_number: 0 },
      { level: "INFO", timestamp: "2025-03-07T13:25:04.500Z", message: "d", source_file: "studio_export", line_number: 0 },
    ]);
  });

  it.each([
    ["no phases list", report({ phases: undefined }), "The report has no phases list"],
    ["a phase without logs", report({ phases: [phase(), phase({ name: "Cool down", logs: undefined })] }), 'Phase 2 ("Cool down") has no logs list'],
    ["a text timestamp", report({ timestamp: "2025-03-07" }), "The report's timestamp is not a valid time"],
    ["a missing duration", report({ duration_ms: undefined }), "The report's timestamp + duration_ms is not a valid time"],
    ["a phase without start time", report({ phases: [phase({ start_time: null })] }), 'Phase 1 ("Power up"): start_time is not a valid time'],
    ["a log time that does not parse", report({ phases: [phase({ logs: [{ level: "INFO", message: "x", timestamp: "yesterday" }] })] }), 'Phase 1 ("Power up"): log 1 is not a valid time: "yesterday"'],
    ["a report that is no object", [], "The report has no phases list"],
  ])("refuses %s with an error naming it", (_what, input, message) => {
    expect(() => convertReportToRun(input, "p")).toThrow(message);
  });
});
