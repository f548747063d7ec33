// What the reports screens take from the dashboard account and the upload
// queue: the client (none while nobody is signed in), the organisation's
// slug, the dashboard address, the runs being uploaded or waiting, and the
// upload action. The account and the upload queue plug in here.

import { deploymentSettings } from "../../lib/config";
import type { LinkedProcedureClient, ReportSummary } from "../../stores/reportsStore";
import type { UploadIds } from "./format";

export type ReportsAccount = { client: LinkedProcedureClient | null; organizationSlug: string | null };

const SIGNED_OUT: ReportsAccount = { client: null, organizationSlug: null };

export function useReportsAccount(): ReportsAccount {
  return SIGNED_OUT;
}

// The dashboard's address without trailing slashes.
export async function dashboardAddress(): Promise<string> {
  return deploymentSettings().defaultDashboardUrl.replace(/\/+$/, "");
}

const NONE: UploadIds = { uploading: {}, queued: {} };

export function useUploadIds(): UploadIds {
  return NONE;
}

// Sends one report to the dashboard; nothing happens without a client.
export function uploadRun(_procedureDir: string, _run: ReportSummary, client: LinkedProcedureClient | null): void {
  if (!client) return;
}
