import { describe, expect, it } from "vitest";
import { formatDuration, formatTimestamp, uploadErrorText, uploadState } from "./format";

describe("report texts", () => {
  it.each([
    [0, "0ms"],
    [999, "999ms"],
    [1000, "1s"],
    [59_999, "59s"],
    [60_000, "1m 0s"],
    [61_000, "1m 1s"],
    [3_600_000, "60m 0s"],
    [undefined, "0ms"],
  ])("a duration of %s ms shows %s", (ms, text) => expect(formatDuration(ms)).toBe(text));

  it("shows the time in US English, nothing without one", () => {
    const local = new Date(2025, 2, 4, 9, 5).getTime();
    expect(formatTimestamp(local)).toBe("Mar 4, 09:05 AM");
    expect(formatTimestamp(undefined)).toBe("");
  });

  const subUnit = (serial: string) => `missing ${serial}`;
  it.each([
    ["a missing sub-unit", JSON.stringify({ code: "UPLOAD_FAILED", message: "run.create: Unit not found: SN-7" }), "missing SN-7"],
    ["a code and a message", JSON.stringify({ code: "X", message: "boom" }), "X: boom"],
    ["a message alone", JSON.stringify({ message: "boom" }), "boom"],
    ["text that is not JSON", "plain {failure", "plain {failure"],
    ["JSON that is no object", "42", "42"],
  ])("shows %s", (_what, error, text) => expect(uploadErrorText(error, subUnit)).toBe(text));

  it("derives the upload state by the first rule that holds", () => {
    const none = { uploading: {}, queued: {} };
    const both = { run_id: "r", dashboard: { run_id: "d1", upload_error: "boom" } };
    expect(uploadState({ run_id: "r" }, none)).toBe("not_uploaded");
    expect(uploadState({ run_id: "r", dashboard: { run_id: "d1", upload_error: null } }, none)).toBe("uploaded");
    expect(uploadState(both, none)).toBe("failed");
    expect(uploadState(both, { uploading: {}, queued: { r: true } })).toBe("queued");
    expect(uploadState(both, { uploading: { r: true }, queued: { r: true } })).toBe("uploading");
  });
});
