// Sending one run report to the dashboard: the report read and converted,
// its attachments put into storage one after another (three attempts each),
// then the run created and the attachments linked to it. What happens to the
// local report afterwards is the upload store's.
//
// An attachment's bytes never come into the page: the shell's HTTP client
// sends them from the file as it reads it, so an attachment of any size
// costs the desktop no more than a small buffer.

import { commands } from "../../bindings";
import { http } from "../../lib/shell";
import type { DashboardClient } from "../../lib/dashboard/client";
import { messageOf } from "../../lib/dashboard/errors";
import { convertReportToRun } from "../../lib/dashboard/runRecord";
import type { ReportSummary } from "../reportSummary";

export type UploadErrorCode = "NO_PROCEDURE_ID" | "MISSING_DIRECTORY" | "ATTACHMENT_UPLOAD_FAILED" | "UPLOAD_ERROR";

// Stored as JSON text in the report's `dashboard.upload_error`.
export type UploadError = { code: UploadErrorCode; message: string; failedAttachments?: string[] };

export type UploadOutcome =
  // `linkError`: the run exists but its attachments could not be linked.
  | { ok: true; dashboardRunId: string; linkError?: string }
  | { ok: false; error: UploadError };

export type Attachment = { name: string; path: string; mime_type: string };

export const ATTEMPTS = 3;
export const RETRY_STEP_MS = 1000;

export const uploadError = (code: UploadErrorCode, message: string): UploadError => ({ code, message });

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The listed attachments; a list that cannot be had or read counts as none.
// An entry without a path is kept: it fails by its name.
async function listAttachments(procedureDir: string, runDir: string): Promise<Attachment[]> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(await commands.listReportAttachments(procedureDir, runDir));
  } catch (error) {
    console.warn("[uploadStore] No attachments listed:", messageOf(error));
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.map((entry, i) => {
    const e = (typeof entry === "object" && entry !== null ? entry : {}) as Record<string, unknown>;
    return {
      name: typeof e.name === "string" ? e.name : `attachment ${i + 1}`,
      path: typeof e.path === "string" ? e.path : "",
      mime_type: typeof e.mime_type === "string" && e.mime_type ? e.mime_type : "application/octet-stream",
    };
  });
}

// One attempt: a fresh upload id and address, then the PUT of the file's
// bytes, sent by the shell from the file. The storage address is the
// dashboard's pre-signed one: it gets no key.
async function putOnce(client: DashboardClient, attachment: Attachment): Promise<string> {
  const target = (await client.mutation("upload.initialize", { name: attachment.name, mimeType: attachment.mime_type })) as
    | { id?: unknown; upload_url?: unknown }
    | null
    | undefined;
  if (typeof target?.id !== "string" || typeof target.upload_url !== "string") throw new Error("upload.initialize answered without id or upload_url");
  if (!attachment.path) throw new Error("The attachment has no path");
  const response = await http.fetch(target.upload_url, { method: "PUT", headers: { "Content-Type": attachment.mime_type }, bodyFile: attachment.path });
  if (response.status < 200 || response.status > 299)
    throw new Error(`Upload failed with status ${response.status}: ${new TextDecoder().decode(response.body)}`);
  return target.id;
}

// Up to three attempts, waiting 1 s after the first failure and 2 s after
// the second; the last failure's message when all three fail.
export async function uploadAttachment(client: DashboardClient, attachment: Attachment): Promise<string> {
  for (let attempt = 1; ; attempt++) {
    try {
      return await putOnce(client, attachment);
    } catch (error) {
      console.warn(`[uploadStore] Attachment upload attempt ${attempt}/${ATTEMPTS} failed for ${attachment.name}:`, messageOf(error));
      if (attempt >= ATTEMPTS) throw error;
      await sleep(RETRY_STEP_MS * attempt);
    }
  }
}

export async function uploadReport(
  procedureDir: string,
  run: ReportSummary,
  client: DashboardClient,
  procedureId: () => Promise<string | null>,
): Promise<UploadOutcome> {
  try {
    const id = await procedureId();
    if (!id) return { ok: false, error: uploadError("NO_PROCEDURE_ID", "Procedure not linked to dashboard") };
    const runDir = run.directory;
    if (!runDir) return { ok: false, error: uploadError("MISSING_DIRECTORY", "Run directory is missing") };
    const record = convertReportToRun(JSON.parse(await commands.getReport(procedureDir, runDir)), id);
    const uploaded: string[] = [];
    const failed: string[] = [];
    const attachments = await listAttachments(procedureDir, runDir);
    for (const attachment of attachments) {
      try {
        uploaded.push(await uploadAttachment(client, attachment));
      } catch (error) {
        console.error("Failed to upload attachment " + attachment.name, messageOf(error));
        failed.push(attachment.name);
      }
    }
    if (failed.length > 0) {
      const message = `${failed.length} attachment(s) failed: ${failed.join(", ")}`;
      return { ok: false, error: { code: "ATTACHMENT_UPLOAD_FAILED", message, failedAttachments: failed } };
    }
    const created = (await client.mutation("run.create", record)) as { id?: unknown } | null | undefined;
    if (typeof created?.id !== "string" || !created.id) throw new Error("run.create answered without a run id");
    const dashboardRunId = created.id;
    // From here on the run exists: a failure no longer makes the report a
    // failed one, or "Retry Upload" would create it a second time.
    if (uploaded.length > 0) {
      try {
        await client.mutation("run.update", { id: dashboardRunId, attachments: uploaded });
      } catch (error) {
        return { ok: true, dashboardRunId, linkError: messageOf(error) };
      }
    }
    return { ok: true, dashboardRunId };
  } catch (error) {
    return { ok: false, error: uploadError("UPLOAD_ERROR", messageOf(error)) };
  }
}
