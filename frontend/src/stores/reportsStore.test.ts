import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../testing/fakeBackEnd";

const errorToast = vi.fn();
const success = vi.fn();
vi.mock("../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));
vi.mock("sonner", () => ({ toast: Object.assign(vi.fn(), { success: (...a: unknown[]) => success(...a), dismiss: vi.fn(), error: vi.fn() }) }));

const { useReportsStore, extractSlotNumber, truncateStart, parseRunList, CACHE_MS } = await import("./reportsStore");

const run = (id: string, patch: Record<string, unknown> = {}) => ({ run_id: id, execution_id: "e1", timestamp: 1000, directory: `d_${id}`, duration_ms: 5, outcome: "pass", ...patch });
const answer = (...runs: unknown[]) => JSON.stringify({ runs });

// A command answered later, by the test.
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let fake: FakeBackEnd;
const store = () => useReportsStore.getState();
beforeEach(() => {
  fake = installFakeBackEnd();
  errorToast.mockReset();
  success.mockReset();
  store().cleanupExecutionListener();
  useReportsStore.setState({ runs: [], runsLoading: false, runsError: null, runsCache: {}, linkedProcedures: {}, activeProcedureDir: null, seenUploadErrorRunIds: {} });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("run folder names and texts", () => {
  it.each([
    ["2025-03-07_142501_RUN_9f3c2a1b_slot_12", 12],
    ["x_slot_3_b", 0],
    ["x_slot_", 0],
    ["x_SLOT_4", 0],
    ["", 0],
  ])("the slot number of %j is %d", (name, n) => expect(extractSlotNumber(name)).toBe(n));

  it("cuts texts from the front to exactly the limit", () => {
    const sixty = "abcdefghij".repeat(6);
    expect(truncateStart(sixty)).toBe("…" + sixty.slice(11));
    expect(Array.from(truncateStart(sixty))).toHaveLength(50);
    expect(truncateStart(sixty.slice(0, 50))).toBe(sixty.slice(0, 50));
    expect(truncateStart("abcdef", 4)).toBe("…def");
    expect(truncateStart("")).toBe("");
    expect(truncateStart(null)).toBe("");
  });
});

describe("the run list", () => {
  it("sorts newest first, then by shorter duration, then by slot; missing values count as 0", () => {
    const runs = parseRunList(
      answer(
        run("a", { timestamp: 5, duration_ms: 20, directory: "r_slot_2" }),
        run("b", { timestamp: 5, duration_ms: 20, directory: "r_slot_1" }),
        run("c", { timestamp: 5, duration_ms: 10, directory: "r_slot_9" }),
        run("d", { timestamp: 9 }),
        run("e", { timestamp: undefined, duration_ms: undefined, directory: undefined }),
        run("f", { timestamp: 5, duration_ms: 20, directory: "r_plain" }),
      ),
    );
    expect(runs.map((r) => r.run_id)).toEqual(["d", "c", "f", "b", "a", "e"]);
  });

  it.each([
    ["text that is not JSON", "{runs:", /JSON/],
    ["runs that is no list", '{"runs":{"a":1}}', /no list under "runs"/],
    ["an answer without runs", "[]", /no list under "runs"/],
    ["an entry that is no object", '{"runs":[{"run_id":"a"},7]}', /entry 1 is not an object/],
  ])("refuses %s with the error shown and an empty list", async (_what, text, message) => {
    useReportsStore.setState({ runs: [run("old")] as never });
    fake.handlers.set("list_reports", () => text);
    await store().loadRuns("/p");
    expect(store().runs).toEqual([]);
    expect(String(store().runsError)).toMatch(message);
    expect(store().runsLoading).toBe(false);
  });

  it("takes a cached list younger than 10 s without a command; a load without the cache always asks", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    fake.handlers.set("list_reports", () => answer(run("a")));
    await store().loadRuns("/p");
    await store().loadRuns("/p");
    expect(fake.count("list_reports")).toBe(1);
    await store().loadRuns("/p", false);
    expect(fake.count("list_reports")).toBe(2);
    vi.advanceTimersByTime(CACHE_MS - 1);
    await store().loadRuns("/p");
    expect(fake.count("list_reports")).toBe(2);
    vi.advanceTimersByTime(1);
    await store().loadRuns("/p");
    expect(fake.count("list_reports")).toBe(3);
    // Another folder has its own entry; dropping one entry keeps the other.
    await store().loadRuns("/q");
    store().invalidateCache("/p");
    expect(Object.keys(store().runsCache)).toEqual(["/q"]);
    await store().loadRuns("/p");
    expect(fake.count("list_reports")).toBe(5);
  });

  it("applies a load's answer only while it is the latest load", async () => {
    const slow = deferred<string>();
    fake.handlers.set("list_reports", (a) => (a.procedureDir === "/old" ? slow.promise : answer(run("new"))));
    const first = store().loadRuns("/old");
    await store().loadRuns("/new");
    slow.resolve(answer(run("old")));
    await first;
    expect(store().runs.map((r) => r.run_id)).toEqual(["new"]);
    expect(store().runsCache["/old"]).toBeUndefined();

    // A cached list taken while a load runs ends the spinner; the load's late answer is dropped.
    const late = deferred<string>();
    fake.handlers.set("list_reports", () => late.promise);
    const pending = store().loadRuns("/other");
    await Promise.resolve();
    expect(store().runsLoading).toBe(true);
    await store().loadRuns("/new");
    expect(store().runsLoading).toBe(false);
    late.resolve("not json");
    await pending;
    expect(store().runsError).toBeNull();
    expect(store().runs.map((r) => r.run_id)).toEqual(["new"]);
  });
});

describe("the run-completion listener", () => {
  it("reloads the active folder bypassing the cache; one subscription at a time; none after clean-up", async () => {
    fake.handlers.set("list_reports", () => answer(run("a")));
    await store().loadRuns("/p");
    await store().setupExecutionListener("/x");
    await store().setupExecutionListener("/p");
    fake.emit("execution-complete-event-payload", { execution_id: "e1", status: "complete", error: null });
    await vi.waitFor(() => expect(fake.count("list_reports")).toBe(2));
    expect(fake.calls.filter((c) => c.command === "list_reports").map((c) => c.args.procedureDir)).toEqual(["/p", "/p"]);
    store().cleanupExecutionListener();
    fake.emit("execution-complete-event-payload", { execution_id: "e2", status: "complete", error: null });
    await Promise.resolve();
    expect(fake.count("list_reports")).toBe(2);
  });

  it("ends a subscription whose listen answers after it was ended", async () => {
    const setup = store().setupExecutionListener("/p");
    store().cleanupExecutionListener();
    await setup;
    expect(store().executionListenerUnlisten).toBeNull();
    fake.emit("execution-complete-event-payload", { execution_id: "e1", status: "complete", error: null });
    await Promise.resolve();
    expect(fake.count("list_reports")).toBe(0);
  });
});

describe("report actions", () => {
  it("deletes a report with a toast; a failure or an entry without a folder is an error toast and false", async () => {
    fake.handlers.set("delete_report", () => null);
    expect(await store().deleteRun("/p", run("a") as never)).toBe(true);
    expect(fake.calls.at(-1)).toEqual({ command: "delete_report", args: { procedureDir: "/p", runDir: "d_a" } });
    expect(success).toHaveBeenCalledWith("Report deleted");

    fake.handlers.set("delete_report", () => {
      throw "Failed to delete report directory: busy";
    });
    expect(await store().deleteRun("/p", run("b") as never)).toBe(false);
    expect(errorToast).toHaveBeenLastCalledWith("Failed to delete report", { description: "Failed to delete report directory: busy" });

    const sent = fake.count("delete_report");
    expect(await store().deleteRun("/p", run("c", { directory: undefined }) as never)).toBe(false);
    expect(fake.count("delete_report")).toBe(sent);
    expect(success).toHaveBeenCalledTimes(1);
  });

  it("shows a failed open as a toast", async () => {
    fake.handlers.set("open_report_dir", () => {
      throw "Report directory not found: x";
    });
    await store().openRunDirectory("/p", "x");
    expect(errorToast).toHaveBeenCalledWith("Failed to open directory", { description: "Report directory not found: x" });
  });

  it("merges dashboard marks into the entry with that run id", () => {
    useReportsStore.setState({ runs: [run("a"), run("b", { dashboard: { run_id: "d1", upload_error: null } })] as never });
    store().updateRunDashboardInfo("a", { upload_error: "boom" });
    store().updateRunDashboardInfo("b", { upload_error: "again" });
    const before = store().runs;
    store().updateRunDashboardInfo("nobody", { run_id: "x" });
    expect(store().runs).toBe(before);
    expect(store().runs.map((r) => r.dashboard)).toEqual([{ upload_error: "boom" }, { run_id: "d1", upload_error: "again" }]);
  });

  it("looks a linked procedure up once; failures and missing results are not kept", async () => {
    const query = vi.fn();
    const client = { query } as never;
    query.mockRejectedValueOnce(new Error("offline")).mockResolvedValueOnce(null).mockResolvedValueOnce({ id: "p1", name: "Board", extra: 1 });
    expect(await store().fetchLinkedProcedure("p1", client)).toBeNull();
    expect(await store().fetchLinkedProcedure("p1", client)).toBeNull();
    expect(await store().fetchLinkedProcedure("p1", client)).toEqual({ id: "p1", name: "Board" });
    expect(await store().fetchLinkedProcedure("p1", client)).toEqual({ id: "p1", name: "Board" });
    expect(query).toHaveBeenCalledTimes(3);
    expect(query).toHaveBeenCalledWith("procedure.get", { id: "p1" });
    expect(store().getLinkedProcedure("p1")).toEqual({ id: "p1", name: "Board" });
    store().clearLinkedProcedures();
    expect(store().getLinkedProcedure("p1")).toBeNull();
  });
});
