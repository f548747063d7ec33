// The reports list's entries: shared by the reports store, the upload and
// the reports screens.

import type { DashboardInfo, UnitInfo } from "../bindings";

// One entry of `list_reports`, as the back end writes it. Only the fields the
// screens read are named; a field may be missing from a damaged report.
export type ReportSummary = {
  run_id: string;
  execution_id?: string;
  timestamp?: number;
  directory?: string;
  outcome?: string;
  duration_ms?: number;
  unit?: UnitInfo | null;
  dashboard?: Partial<DashboardInfo> | null;
  total_phases?: number;
  failed_phases?: number;
  has_attachments?: boolean;
};
