// How a report summary is shown: its duration, its time, its upload state and
// the text of a failed upload.

import type { ReportSummary } from "../../stores/reportsStore";
import { subUnitSerial } from "../../lib/dashboard/errors";

export type UploadState = "uploading" | "queued" | "failed" | "uploaded" | "not_uploaded";

// 999ms, 59s, 1m 0s, 60m 0s: there is no hour unit.
export function formatDuration(ms: number | null | undefined): string {
  const value = Math.max(0, ms ?? 0);
  if (value < 1000) return `${Math.floor(value)}ms`;
  const seconds = Math.floor(value / 1000);
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

// The local date and time in US English whatever the interface language
// ("Mar 4, 09:05 AM"); nothing without a time.
const TIMESTAMP = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
export function formatTimestamp(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  return TIMESTAMP.format(new Date(ms));
}

export type UploadIds = { uploading: Record<string, unknown>; queued: Record<string, unknown> };

// The first rule that holds: in flight, queued, failed, uploaded, else not.
export function uploadState(run: ReportSummary, ids: UploadIds): UploadState {
  if (ids.uploading[run.run_id]) return "uploading";
  if (ids.queued[run.run_id]) return "queued";
  if (run.dashboard?.upload_error) return "failed";
  if (run.dashboard?.run_id) return "uploaded";
  return "not_uploaded";
}

export type SubUnitTexts = (serial: string) => string;

// The stored upload error as the user reads it: a missing sub-unit named in
// the catalog's words, else "code: message", else the message; a text that
// is not a JSON object is shown unchanged.
export function uploadErrorText(error: string, subUnitNotFound: SubUnitTexts): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(error);
  } catch {
    return error;
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return error;
  const { code, message } = parsed as { code?: unknown; message?: unknown };
  const text = typeof message === "string" ? message : message === undefined ? "" : String(message);
  const serial = subUnitSerial(text);
  if (serial) return subUnitNotFound(serial);
  if (code !== undefined && code !== null && code !== "") return `${String(code)}: ${text}`;
  return text;
}
