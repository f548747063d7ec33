import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import type { DashboardClient } from "../../lib/dashboard/client";

const errorToast = vi.fn();
const success = vi.fn();
vi.mock("../../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: (...a: unknown[]) => success(...a), info: vi.fn(), dismiss: vi.fn(), error: vi.fn() }) }));

let fake: FakeBackEnd = installFakeBackEnd();
const { useUploadStore } = await import("../upload/uploadStore");
const { useSettingsStore } = await import("../upload/settingsStore");
const { useReportsStore } = await import("../reportsStore");
const { useProcedureStore, createInitialProcedureState } = await import("../procedure/procedureStore");
const { useI18nStore } = await import("../../i18n/i18nStore");
const { ensureCatalog } = await import("../../i18n/catalogs");
const { cleanupAutoUpload, setupAutoUpload, uploadRun } = await import("./upload");
const { installStoreLinks } = await import("./links");
installStoreLinks();

const FILE = "/p/procedure.yaml";
const RUN = { run_id: "9f3c2a1b-0000-4000-8000-000000000000", directory: "r1_slot_1", timestamp: 1, dashboard: null };
const REPORT = JSON.stringify({ timestamp: 1741353901000, duration_ms: 10, outcome: "pass", unit: { serial_number: "SN1" }, phases: [] });

// A dashboard that records the calls and creates every run as "dash-1", or
// refuses `run.create` with the message given.
function dashboard(refuse?: string) {
  const calls: [string, unknown][] = [];
  const client = {
    async mutation(path: string, input: unknown) {
      calls.push([path, input]);
      if (path === "run.create") {
        if (refuse) throw new Error(refuse);
        return { id: "dash-1" };
      }
      return null;
    },
  } as unknown as DashboardClient;
  return { client, calls };
}

beforeEach(() => {
  fake = installFakeBackEnd();
  errorToast.mockReset();
  success.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  const entry = { ...createInitialProcedureState(FILE, "/p"), config: { id: "proc-1", name: "P", version: "1.0.0" } as never, hasLoaded: true };
  useProcedureStore.setState({ procedure_file: FILE, procedures: { [FILE]: entry } });
  useReportsStore.setState({ runs: [{ ...RUN }], runsCache: {} });
  useUploadStore.setState({ queuedRunIds: {}, uploadingRunIds: {}, uploadSettings: { enabled: true, deleteAfterUpload: false } });
  fake.handlers.set("get_report", () => REPORT);
  fake.handlers.set("list_report_attachments", () => "[]");
  fake.handlers.set("list_reports", () => JSON.stringify({ runs: [] }));
  fake.handlers.set("mark_report_uploaded", () => null);
  fake.handlers.set("mark_report_upload_failed", () => null);
});

describe("uploading one report", () => {
  it("keeps a run the dashboard created as uploaded when deleting the local report is refused", async () => {
    useUploadStore.setState({ uploadSettings: { enabled: true, deleteAfterUpload: true } });
    fake.handlers.set("delete_report", () => {
      throw "Failed to delete report directory: Permission denied";
    });
    const { client, calls } = dashboard();
    await uploadRun("/p", RUN, client);

    expect(calls.map(([path]) => path)).toEqual(["run.create"]);
    // Marked before the deletion was tried; no failure is written anywhere.
    expect(fake.calls.map((c) => c.command).filter((c) => c.startsWith("mark_") || c === "delete_report")).toEqual(["mark_report_uploaded", "delete_report"]);
    expect(fake.calls.find((c) => c.command === "mark_report_uploaded")!.args).toEqual({ procedureDir: "/p", runDir: "r1_slot_1", dashboardRunId: "dash-1" });
    expect(useReportsStore.getState().runs[0].dashboard).toEqual({ run_id: "dash-1", upload_error: null });
    expect(errorToast.mock.calls).toEqual([["Failed to delete report", { description: "Failed to delete report directory: Permission denied" }]]);
    expect(success).toHaveBeenCalledWith("Run 9f3c2a1b uploaded", { id: `upload-${RUN.run_id}` });
    expect(useUploadStore.getState().uploadingRunIds).toEqual({});
  });

  it.each([
    ["en", "Sub-unit 'SN-7' not found", "Sub-units must exist in the dashboard before linking. Run a test on 'SN-7' first."],
    ["fr", "Sous-unité 'SN-7' introuvable", "Les sous-unités doivent exister dans le tableau de bord avant d'être liées. Lancez d'abord un test sur 'SN-7'."],
    ["de", "Unterbaugruppe 'SN-7' nicht gefunden", "Unterbaugruppen müssen vor dem Verknüpfen im Dashboard existieren. Führen Sie zuerst einen Test mit 'SN-7' aus."],
  ] as const)("says an unknown sub-unit in the catalog's words (%s) and records the refusal", async (language, title, description) => {
    await ensureCatalog(language);
    useI18nStore.setState({ i18n: language });
    try {
      await uploadRun("/p", RUN, dashboard("Unit not found: SN-7").client);
    } finally {
      useI18nStore.setState({ i18n: "en" });
    }
    expect(errorToast).toHaveBeenCalledWith(title, { id: `upload-${RUN.run_id}`, description });
    const stored = JSON.stringify({ code: "UPLOAD_ERROR", message: "Unit not found: SN-7" });
    expect(useReportsStore.getState().runs[0].dashboard?.upload_error).toBe(stored);
    expect(fake.calls.find((c) => c.command === "mark_report_upload_failed")!.args).toEqual({ procedureDir: "/p", runDir: "r1_slot_1", error: stored });
  });

  it.each([
    ["a report without phases", JSON.stringify({ timestamp: 1, duration_ms: 1, outcome: "pass" }), "The report has no phases list"],
    ["a report that is not JSON", "{", "JSON"],
  ])("fails %s with UPLOAD_ERROR before anything reaches the dashboard", async (_what, report, message) => {
    fake.handlers.set("get_report", () => report);
    const { client, calls } = dashboard();
    await uploadRun("/p", RUN, client);
    expect(calls).toEqual([]);
    const error = JSON.parse(useReportsStore.getState().runs[0].dashboard!.upload_error!);
    expect(error.code).toBe("UPLOAD_ERROR");
    expect(error.message).toContain(message);
    expect(errorToast).toHaveBeenCalledWith("Failed to upload run 9f3c2a1b", expect.objectContaining({ description: error.message }));
  });

  it("fails a run.create answer without an id, and takes an attachment list that is not JSON as none", async () => {
    fake.handlers.set("list_report_attachments", () => "not json");
    const { client, calls } = dashboard();
    (client as unknown as { mutation: unknown }).mutation = async (path: string, input: unknown) => (calls.push([path, input]), {});
    await uploadRun("/p", RUN, client);
    expect(calls.map(([path]) => path)).toEqual(["run.create"]);
    expect(JSON.parse(useReportsStore.getState().runs[0].dashboard!.upload_error!)).toEqual({ code: "UPLOAD_ERROR", message: "run.create answered without a run id" });
  });

  it("has the shell PUT each attachment from its file, never reading it into the page", async () => {
    fake.handlers.set("list_report_attachments", () =>
      JSON.stringify([{ name: "scope.png", path: "/p/reports/r1_slot_1/scope.png", mime_type: "image/png", size: 3 }]),
    );
    fake.handlers.set("plugin:http|fetch", () => 5);
    fake.handlers.set("plugin:http|fetch_send", () => ({ status: 200, statusText: "OK", headers: [], rid: 6 }));
    fake.handlers.set("plugin:http|fetch_read_body", () => new Uint8Array());
    const { client, calls } = dashboard();
    (client as unknown as { mutation: unknown }).mutation = async (path: string, input: unknown) => {
      calls.push([path, input]);
      return path === "upload.initialize" ? { id: "up-1", upload_url: "https://storage.example/up-1?sig=x" } : { id: "dash-1" };
    };
    await uploadRun("/p", RUN, client);
    expect(calls.map(([path]) => path)).toEqual(["upload.initialize", "run.create", "run.update"]);
    expect(fake.calls.find((c) => c.command === "plugin:http|fetch")!.args).toEqual({
      clientConfig: { method: "PUT", url: "https://storage.example/up-1?sig=x", headers: [["Content-Type", "image/png"]], dataFile: "/p/reports/r1_slot_1/scope.png" },
    });
    expect(fake.count("read_attachment_file")).toBe(0);
    expect(useReportsStore.getState().runs[0].dashboard).toEqual({ run_id: "dash-1", upload_error: null });
  });

  it("takes the procedure id from the loaded configuration without loading the procedure again", async () => {
    await uploadRun("/p", RUN, dashboard().client);
    expect(fake.count("load_procedure")).toBe(0);
  });

  it("lets a failed write of the failure reach the caller, keeping the error in the list", async () => {
    fake.handlers.set("mark_report_upload_failed", () => {
      throw "Report file not found: r1_slot_1/report.json";
    });
    await expect(uploadRun("/p", RUN, dashboard("boom").client)).rejects.toBe("Report file not found: r1_slot_1/report.json");
    expect(JSON.parse(useReportsStore.getState().runs[0].dashboard!.upload_error!)).toEqual({ code: "UPLOAD_ERROR", message: "Report file not found: r1_slot_1/report.json" });
    expect(useUploadStore.getState().uploadingRunIds).toEqual({});
  });
});

describe("the upload's toasts", () => {
  it.each([
    ["fr", "Exécution 9f3c2a1b envoyée", "Échec de l'envoi de l'exécution 9f3c2a1b", "Échec de l'envoi automatique"],
    ["de", "Lauf 9f3c2a1b hochgeladen", "Lauf 9f3c2a1b konnte nicht hochgeladen werden", "Automatischer Upload fehlgeschlagen"],
  ] as const)("say an upload's end and a failed automatic upload in the language in force (%s)", async (language, uploaded, failed, autoFailed) => {
    await ensureCatalog(language);
    useI18nStore.setState({ i18n: language });
    const reload = vi.spyOn(useReportsStore.getState(), "loadRuns");
    try {
      await uploadRun("/p", RUN, dashboard().client);
      expect(success).toHaveBeenCalledWith(uploaded, { id: `upload-${RUN.run_id}` });

      await uploadRun("/p", { ...RUN, dashboard: null }, dashboard("Server down").client);
      expect(errorToast).toHaveBeenCalledWith(failed, { id: `upload-${RUN.run_id}`, description: "Server down" });

      // The list cannot be read again once the run has ended.
      reload.mockRejectedValue(new Error("disk gone"));
      await setupAutoUpload("/p", true, dashboard().client);
      fake.emit("execution-complete-event-payload", { execution_id: "e1", status: "complete", error: null });
      await vi.waitFor(() => expect(errorToast).toHaveBeenCalledWith(autoFailed, { description: "disk gone" }));
    } finally {
      cleanupAutoUpload();
      reload.mockRestore();
      useI18nStore.setState({ i18n: "en" });
    }
  });
});

describe("the upload settings", () => {
  it.each([
    ["nothing stored", undefined, { enabled: true, deleteAfterUpload: false }],
    ["an object without a field", { enabled: false }, { enabled: false }],
    ["a value that is no object", "yes", { enabled: true, deleteAfterUpload: false }],
  ])("reads %s", async (_what, stored, expected) => {
    if (stored !== undefined) fake.settings.autoDashboardUpload = stored;
    await useSettingsStore.getState().loadAutoDashboardUploadSettings();
    expect(useSettingsStore.getState().autoDashboardUpload).toEqual(expected);
    expect(useUploadStore.getState().uploadSettings).toEqual(expected);
  });

  it("changes a setting only once the file holds it", async () => {
    await useSettingsStore.getState().loadAutoDashboardUploadSettings();
    expect(await useSettingsStore.getState().setDeleteAfterUpload(true)).toBe(true);
    expect(fake.settings.autoDashboardUpload).toEqual({ enabled: true, deleteAfterUpload: true });
    fake.handlers.set("plugin:store|save", () => {
      throw "disk full";
    });
    expect(await useSettingsStore.getState().setAutoDashboardUploadEnabled(false)).toBe(false);
    expect(useSettingsStore.getState().autoDashboardUpload).toEqual({ enabled: true, deleteAfterUpload: true });
  });
});
