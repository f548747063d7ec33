// The run reports of the open procedure: the list being shown (newest
// first), a short-lived cache per procedure folder, the dashboard procedures
// already looked up, the failed uploads the user has looked at, and the one
// subscription that reloads the list after a run. Nothing of it is saved.

import { create } from "zustand";
import { toast } from "sonner";
import { commands, events, type DashboardInfo } from "../bindings";
import type { ReportSummary } from "./reportSummary";
import type { UnlistenFn } from "../shell";
import { errorToast } from "../lib/errorToast";
import type { DashboardClient } from "../lib/dashboard/client";
import { getDashboardProcedure } from "../lib/dashboard/procedures";
import { errorText } from "../lib/settingsStore";
import { t } from "../i18n/translate";

export type { ReportSummary } from "./reportSummary";

export type LinkedProcedure = { name: string; id: string };

// The account's dashboard client.
export type LinkedProcedureClient = DashboardClient;

export const CACHE_MS = 10_000;

type ReportsState = {
  runs: ReportSummary[];
  runsLoading: boolean;
  runsError: unknown;
  runsCache: Record<string, { runs: ReportSummary[]; timestamp: number }>;
  linkedProcedures: Record<string, LinkedProcedure>;
  executionListenerUnlisten: UnlistenFn | null;
  activeProcedureDir: string | null;
  seenUploadErrorRunIds: Record<string, true>;
  loadRuns(procedureDir: string, useCache?: boolean): Promise<void>;
  openRunDirectory(procedureDir: string, runDir: string): Promise<void>;
  deleteRun(procedureDir: string, run: ReportSummary): Promise<boolean>;
  updateRunDashboardInfo(runId: string, info: Partial<DashboardInfo>): void;
  fetchLinkedProcedure(id: string, client: LinkedProcedureClient): Promise<LinkedProcedure | null>;
  getLinkedProcedure(id: string): LinkedProcedure | null;
  clearLinkedProcedures(): void;
  invalidateCache(procedureDir?: string): void;
  setupExecutionListener(procedureDir: string): Promise<void>;
  cleanupExecutionListener(): void;
  markUploadErrorSeen(runId: string): void;
};

// The number of a trailing "_slot_<digits>" of a run folder's name, else 0.
export function extractSlotNumber(name: string): number {
  const m = /_slot_(\d+)$/.exec(name);
  return m ? Number.parseInt(m[1], 10) : 0;
}

// A text cut to `limit` characters from the front: "…" and its last
// `limit - 1` characters.
export function truncateStart(text: string | null | undefined, limit = 50): string {
  if (!text) return "";
  const chars = Array.from(text);
  if (chars.length <= limit) return text;
  return "…" + chars.slice(chars.length - (limit - 1)).join("");
}

// Newest first; equal times by shorter duration, then by slot number.
export function compareRuns(a: ReportSummary, b: ReportSummary): number {
  return (
    (b.timestamp ?? 0) - (a.timestamp ?? 0) ||
    (a.duration_ms ?? 0) - (b.duration_ms ?? 0) ||
    extractSlotNumber(a.directory ?? "") - extractSlotNumber(b.directory ?? "")
  );
}

// The answer of `list_reports`, read and sorted. An answer that is not JSON,
// has no list under "runs" or holds an entry that is no object is refused
// with an error naming what is wrong.
export function parseRunList(text: string): ReportSummary[] {
  const answer: unknown = JSON.parse(text);
  const runs = typeof answer === "object" && answer !== null ? (answer as { runs?: unknown }).runs : undefined;
  if (!Array.isArray(runs)) throw new Error('The report list has no list under "runs"');
  runs.forEach((run, i) => {
    if (typeof run !== "object" || run === null || Array.isArray(run)) throw new Error(`Report list entry ${i} is not an object`);
  });
  return (runs as ReportSummary[]).slice().sort(compareRuns);
}

// Each load takes a number; only the latest one applies its answer, so a
// slow load of an earlier folder never replaces the list shown now.
let latestLoad = 0;
// Each subscription takes a number too: one ended before its listen
// answered is ended as soon as it does.
let latestListener = 0;

export const useReportsStore = create<ReportsState>()((set, get) => ({
  runs: [],
  runsLoading: false,
  runsError: null,
  runsCache: {},
  linkedProcedures: {},
  executionListenerUnlisten: null,
  activeProcedureDir: null,
  seenUploadErrorRunIds: {},

  async loadRuns(procedureDir, useCache = true) {
    if (!procedureDir) return;
    const load = ++latestLoad;
    const cached = get().runsCache[procedureDir];
    if (useCache && cached && Date.now() - cached.timestamp < CACHE_MS) {
      // A load still running is overtaken: its answer will not apply.
      set({ runs: cached.runs, runsLoading: false });
      return;
    }
    set({ runsLoading: true, runsError: null });
    try {
      const runs = parseRunList(await commands.listReports(procedureDir));
      if (load !== latestLoad) return;
      set((s) => ({ runs, runsLoading: false, runsCache: { ...s.runsCache, [procedureDir]: { runs, timestamp: Date.now() } } }));
    } catch (error) {
      if (load !== latestLoad) return;
      set({ runsError: error, runs: [], runsLoading: false });
    }
  },

  async openRunDirectory(procedureDir, runDir) {
    try {
      await commands.openReportDir(procedureDir, runDir);
    } catch (error) {
      console.error("Failed to open report directory:", error);
      errorToast(t("DashboardStoreErrors", "failedToOpenDirectory"), { description: errorText(error) });
    }
  },

  async deleteRun(procedureDir, run) {
    try {
      // An entry without its folder's name cannot be deleted: it is not
      // reported as deleted either.
      if (!run.directory) throw new Error(`Report ${run.run_id ?? ""} has no directory`);
      await commands.deleteReport(procedureDir, run.directory);
      toast.success(t("DashboardStore", "toast.reportDeleted"));
      return true;
    } catch (error) {
      console.error("Failed to delete report:", error);
      errorToast(t("DashboardStoreErrors", "failedToDeleteReport"), { description: errorText(error) });
      return false;
    }
  },

  updateRunDashboardInfo(runId, info) {
    const runs = get().runs;
    const index = runs.findIndex((r) => r.run_id === runId);
    if (index < 0) return;
    const next = runs.slice();
    next[index] = { ...runs[index], dashboard: { ...(runs[index].dashboard ?? {}), ...info } };
    set({ runs: next });
  },

  async fetchLinkedProcedure(id, client) {
    const known = get().linkedProcedures[id];
    if (known) return known;
    try {
      const result = await getDashboardProcedure(client, id);
      if (!result) throw new Error("Missing result");
      const found = { name: String(result.name ?? ""), id: String(result.id ?? id) };
      set((s) => ({ linkedProcedures: { ...s.linkedProcedures, [id]: found } }));
      return found;
    } catch (error) {
      console.error("[fetchLinkedProcedure] Failed to fetch procedure:", error);
      return null;
    }
  },

  getLinkedProcedure: (id) => get().linkedProcedures[id] ?? null,
  clearLinkedProcedures: () => set({ linkedProcedures: {} }),

  invalidateCache(procedureDir) {
    if (procedureDir === undefined) return set({ runsCache: {} });
    const { [procedureDir]: _dropped, ...rest } = get().runsCache;
    set({ runsCache: rest });
  },

  async setupExecutionListener(procedureDir) {
    get().cleanupExecutionListener();
    const mine = ++latestListener;
    set({ activeProcedureDir: procedureDir });
    const unlisten = await events.executionCompleteEventPayload.listen(() => {
      const dir = get().activeProcedureDir;
      if (!dir) return;
      get().invalidateCache(dir);
      void get().loadRuns(dir, false);
    });
    if (mine !== latestListener) return unlisten();
    set({ executionListenerUnlisten: unlisten });
  },

  cleanupExecutionListener() {
    latestListener++;
    get().executionListenerUnlisten?.();
    set({ executionListenerUnlisten: null });
  },

  markUploadErrorSeen: (runId) => set((s) => (s.seenUploadErrorRunIds[runId] ? s : { seenUploadErrorRunIds: { ...s.seenUploadErrorRunIds, [runId]: true } })),
}));
