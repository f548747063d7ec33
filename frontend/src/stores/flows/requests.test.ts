import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import type { UiRequestEvent } from "../../bindings";

const errorToast = vi.fn();
vi.mock("../../lib/errorToast", () => ({ errorToast: (...args: unknown[]) => errorToast(...args) }));

const { useRuntimeStore } = await import("../runtimeStore");
const { setupExecutionListeners } = await import("./run");

const store = () => useRuntimeStore.getState();
const request = (id: string, job: string, phase: string, slot: string | null, components: object[], requires_input?: boolean) =>
  ({ request_id: id, job_id: job, pipe_path: "", phase_key: phase, slot_id: slot, config: { components, requires_input } }) as unknown as UiRequestEvent;
const field = (key: string, extra: object = {}) => ({ key, type: "text_input", is_input: true, required: false, trim: true, ...extra });
const flush = () => new Promise((r) => setTimeout(r, 20));

let fake: FakeBackEnd;
beforeEach(async () => {
  fake = installFakeBackEnd();
  store().clearExecutionState();
  store().updateExecution({ mode: "run", isRunning: true });
  errorToast.mockClear();
  await setupExecutionListeners("/p/procedure.yaml");
});

describe("operator requests from the run's events", () => {
  it("builds the entry: no slot for an empty one, display-only forms continue by themselves", async () => {
    fake.emit("ui-request-event", request("r1", "j1", "p1", "", [{ key: "t", type: "text", is_input: false, required: false, trim: true }]));
    fake.emit("ui-request-event", request("r2", "j2", "p2", "slot_a", [field("sn")]));
    await flush();
    const [display, input] = store().execution.uiRequests;
    expect(display).toMatchObject({ request_id: "r1", status: "pending", requires_input: false, data: { components: [{ key: "t" }] } });
    expect("slot_id" in display!).toBe(false);
    expect(input).toMatchObject({ slot_id: "slot_a", requires_input: true });
    expect(store().getUIRequestsForPhaseSlot("p2", "slot_a").map((r) => r.request_id)).toEqual(["r2"]);
    expect(store().getUIRequestsForPhaseSlot("p1").map((r) => r.request_id)).toEqual(["r1"]);
  });

  it("applies the interface updates of a job; unreadable data and object values change nothing", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.emit("ui-request-event", request("r1", "j1", "p1", "slot_a", [field("a"), { key: "n", type: "text", is_input: false, required: false, trim: true }]));
    fake.emit("ui-request-event", request("r2", "j1", "p1", "slot_a", [field("b")]));
    const update = (action: string, data: string) => fake.emit("ui-update-event", { job_id: "j1", phase_key: "p1", slot_id: "slot_a", worker_id: 0, action, data });
    update("add_component", JSON.stringify({ key: "extra", type: "progress" }));
    update("set_value", JSON.stringify({ id: "n", value: "live" }));
    update("set_value", JSON.stringify({ id: "a", value: { nested: 1 } }));
    update("set_value", "{not json");
    update("add_log", JSON.stringify({ level: "WARNING", message: "from the phase", timestamp: "2026-01-01T00:00:00Z" }));
    await flush();
    const [first, second] = store().execution.uiRequests;
    expect(first!.data.components.map((c) => c.key)).toEqual(["a", "n", "extra"]);
    expect(second!.data.components.map((c) => c.key)).toEqual(["b", "extra"]);
    expect(first!.data.components[1]!.value).toBe("live");
    expect(first!.data.components[0]!.value).toBeUndefined();
    expect(error).toHaveBeenCalledWith("Failed to parse UI update data:", expect.anything());
    expect(store().execution.logs.at(-1)).toMatchObject({ level: "warning", message: "from the phase", phaseId: "p1", slotId: "slot_a", jobId: "j1" });
    error.mockRestore();
  });

  it("a job's completion removes its requests and its phase's place in the queue", async () => {
    fake.emit("ui-request-event", request("r1", "j1", "p1", "slot_a", [{ key: "t", type: "text", is_input: false, required: false, trim: true }]));
    fake.emit("ui-request-event", request("r2", "j2", "p2", "slot_a", [field("sn")]));
    await flush();
    expect(store().execution.userInputQueue).toEqual(["p1", "p2"]);
    store().mutate((e) => void (e.phases.p1 = { name: "p1", status: "running", slots: { slot_a: "running" }, jobStats: {} }));
    fake.emit("job-complete-event-wrapper", { job_id: "j1", phase_key: "p1", slot_id: "slot_a", outcome: "pass" });
    await flush();
    expect(store().execution.uiRequests.map((r) => r.request_id)).toEqual(["r2"]);
    expect(store().execution.userInputQueue).toEqual(["p2"]);
    expect(store().execution.expandedPhaseId).toBe("p2");
  });
});

describe("the answer", () => {
  it("sends the typed values and bound measurements, then removes the request; a refusal keeps it with a toast", async () => {
    fake.emit("ui-request-event", request("r1", "j1", "p1", "slot_a", [field("sn", { bind: "unit.serial_number" }), { ...field("v"), type: "number_input", bind: "measurement.voltage" }]));
    await flush();
    store().updateUIInput("r1", "v", 3.3);
    store().updateUIInput("r1", "sn", "SN-1");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.set("submit_native_ui_response", () => {
      throw "Failed to send response";
    });
    await store().submitUIRequest("r1");
    expect(store().execution.uiRequests).toHaveLength(1);
    expect(errorToast).toHaveBeenCalledWith("Failed to submit response", { description: "Failed to send response" });
    expect(error).toHaveBeenCalledWith("Failed to submit UI response:", "Failed to send response");
    error.mockRestore();

    fake.handlers.set("submit_native_ui_response", () => null);
    await store().submitUIRequest("r1");
    const sent = fake.calls.filter((c) => c.command === "submit_native_ui_response").at(-1)!.args;
    expect(sent.requestId).toBe("r1");
    expect(sent.values).toEqual({ sn: { string_val: "SN-1" }, v: { number_val: 3.3 } });
    expect(sent.boundMeasurements).toEqual({ voltage: { number_val: 3.3 }, __unit__: { string_val: '{"serial_number":"SN-1"}' } });
    expect(store().execution.uiRequests).toHaveLength(0);
    expect(store().execution.uiInputs).toEqual({});
    // What was sent stays with the attempt's job: the value each component showed.
    expect(store().execution.uiAnswers.j1).toMatchObject({ job_id: "j1", phase_key: "p1", slot_id: "slot_a", values: { sn: "SN-1", v: 3.3 } });
    expect(store().execution.uiAnswers.j1!.components.map((c) => c.key)).toEqual(["sn", "v"]);
  });

  it("keeps the answer of a job that ended before the send was answered", async () => {
    fake.emit("ui-request-event", request("r1", "j1", "p1", "slot_a", [field("sn")]));
    await flush();
    store().updateUIInput("r1", "sn", "SN-7");
    store().mutate((e) => void (e.phases.p1 = { name: "p1", status: "running", slots: { slot_a: "running" }, jobStats: {} }));
    fake.handlers.set("submit_native_ui_response", async () => {
      fake.emit("job-complete-event-wrapper", { job_id: "j1", phase_key: "p1", slot_id: "slot_a", outcome: "pass" });
      await flush();
      return null;
    });
    await store().submitUIRequest("r1");
    expect(store().execution.uiRequests).toHaveLength(0);
    expect(store().execution.uiAnswers.j1).toMatchObject({ job_id: "j1", values: { sn: "SN-7" } });
  });

  it("keeps each attempt's answer under its job, a radio's chosen option and an untouched default alike; a new run starts without", async () => {
    const radio = { key: "verdict", type: "radio", is_input: true, required: true, trim: true, default_value: "ok", options: [{ label: "Looks good", value: "ok" }, { label: "Defect found", value: "defect" }] };
    fake.handlers.set("submit_native_ui_response", () => null);
    fake.emit("ui-request-event", request("r1", "j1", "p1", "slot_a", [radio]));
    fake.emit("ui-request-event", request("r2", "j2", "p1", "slot_b", [radio]));
    await flush();
    store().updateUIInput("r1", "verdict", "defect");
    await store().submitUIRequest("r1");
    await store().submitUIRequest("r2");
    expect(store().execution.uiAnswers.j1!.values).toEqual({ verdict: "defect" });
    expect(store().execution.uiAnswers.j2!.values).toEqual({ verdict: "ok" });
    store().clearPhases();
    expect(store().execution.uiAnswers).toEqual({});
  });
});
