// What the reports screens take from the dashboard account and the upload
// queue: the client (none while nobody is signed in), the organisation's
// slug, the dashboard address, the runs being uploaded or waiting, and the
// upload action. The account and the upload queue plug in here.

import { useMemo } from "react";
import { getDashboardUrlOrDefault } from "../../lib/dashboard/credentials";
import { opener } from "../../lib/shell";
import { stripTrailingSlashes } from "../../lib/dashboard/authConfig";
import { useTRPCOptional } from "../dashboard/TRPCContext";
import { useUserOptional } from "../dashboard/UserProvider";
import { messageOf } from "../../lib/dashboard/errors";
import { useUploadStore } from "../../stores/upload/uploadStore";
import type { LinkedProcedureClient, ReportSummary } from "../../stores/reportsStore";
import type { UploadIds } from "./format";
import { uploadRun as sendRun } from "../../stores/flows/upload";

export type ReportsAccount = { client: LinkedProcedureClient | null; organizationSlug: string | null };

export function useReportsAccount(): ReportsAccount {
  const client = useTRPCOptional()?.client ?? null;
  const organizationSlug = useUserOptional()?.user?.organization?.slug ?? null;
  return useMemo(() => ({ client, organizationSlug }), [client, organizationSlug]);
}

// The dashboard's address (stored, else the default) without trailing slashes.
export async function dashboardAddress(): Promise<string> {
  return stripTrailingSlashes(await getDashboardUrlOrDefault());
}

// Opens a dashboard procedure's page in the system browser.
export async function openDashboardProcedure(organizationSlug: string, procedureId: string): Promise<void> {
  const url = `${await dashboardAddress()}/${organizationSlug}/procedures/${procedureId}`;
  await opener.openUrl(url).catch((error) => console.error("Failed to open link:", error));
}

export function useUploadIds(): UploadIds {
  const uploading = useUploadStore((s) => s.uploadingRunIds);
  const queued = useUploadStore((s) => s.queuedRunIds);
  return useMemo(() => ({ uploading, queued }), [uploading, queued]);
}

// Sends one report to the dashboard; nothing happens without a client.
export function uploadRun(procedureDir: string, run: ReportSummary, client: LinkedProcedureClient | null): void {
  if (!client) return;
  sendRun(procedureDir, run, client)
    .catch((error) => console.error("[uploadStore] Upload failed:", messageOf(error)));
}
