// Operator requests in the run store: the entry made from a
// "ui-request-event", the changes a phase sends while it runs
// ("ui-update-event"), and the operator's answer.

import type { Draft } from "immer";
import type { UiComponent, UiRequestEvent, UiUpdateEvent } from "../../bindings";
import { shownValue, storedValue, type FormComponent, type ShownValue } from "../../lib/prompts/values";
import type { ExecutionRecord, UiAnswer, UiRequest } from "./types";

export type { UiAnswer, UiRequest } from "./types";

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

// The request entry of a "ui-request-event", or null when the payload
// lacks its ids.
export function requestEntry(payload: UiRequestEvent): UiRequest | null {
  const p = payload as unknown;
  if (!isObj(p) || typeof p.request_id !== "string" || typeof p.job_id !== "string" || typeof p.phase_key !== "string") return null;
  const config = (isObj(p.config) ? p.config : {}) as UiRequestEvent["config"];
  const components = (Array.isArray(config.components) ? config.components.filter(isObj) : []) as UiComponent[];
  const entry: UiRequest = {
    request_id: p.request_id,
    job_id: p.job_id,
    pipe_path: typeof p.pipe_path === "string" ? p.pipe_path : "",
    config,
    phase_key: p.phase_key,
    data: { components },
    status: "pending",
    requires_input: components.some((c) => c.is_input === true) || config.requires_input === true,
  };
  if (typeof p.slot_id === "string" && p.slot_id !== "") entry.slot_id = p.slot_id;
  return entry;
}

type D = Draft<ExecutionRecord>;

// Removes the requests `gone` picks with their inputs; a phase left without
// requests leaves the input queue and loses its manual focus, and a manual
// slot focus on a removed request's slot is cleared.
export function dropRequests(e: D, gone: (r: UiRequest) => boolean): UiRequest[] {
  const removed = (e.uiRequests as UiRequest[]).filter(gone);
  if (removed.length === 0) return removed;
  e.uiRequests = e.uiRequests.filter((r) => !gone(r as UiRequest));
  for (const r of removed) {
    delete e.uiInputs[r.request_id];
    if (!e.uiRequests.some((q) => q.phase_key === r.phase_key)) {
      e.userInputQueue = e.userInputQueue.filter((k) => k !== r.phase_key);
      if (e.manuallyFocusedPhaseId === r.phase_key) delete e.manuallyFocusedPhaseId;
    }
    if (r.slot_id !== undefined && e.manuallyFocusedSlotId === r.slot_id) delete e.manuallyFocusedSlotId;
  }
  return removed;
}

// Keeps the answer of request `requestId` under its job; call it before the
// request and its inputs are dropped.
// The answer as the form shows it when it is sent: taken before the send,
// since the job may end (and its requests go) before the send is answered.
export function answerOf(request: UiRequest, entered: Record<string, unknown> | undefined): UiAnswer {
  const values: Record<string, ShownValue> = {};
  for (const c of request.data.components) values[c.key] = shownValue(c, entered);
  const answer: UiAnswer = { job_id: request.job_id, phase_key: request.phase_key, components: [...request.data.components], values };
  if (request.slot_id !== undefined) answer.slot_id = request.slot_id;
  return answer;
}

export function keepAnswer(e: D, answer: UiAnswer): void {
  e.uiAnswers[answer.job_id] = answer as Draft<UiAnswer>;
}

export function addComponent(e: D, jobId: string, component: FormComponent): void {
  for (const r of e.uiRequests) if (r.job_id === jobId && r.status === "pending") r.data.components.push(component as Draft<FormComponent>);
}

export function setComponentValue(e: D, jobId: string, key: string, value: string | number | boolean): void {
  const request = e.uiRequests.find((r) => r.job_id === jobId && r.status === "pending");
  const component = request?.data.components.find((c) => c.key === key);
  if (component) component.value = value;
}

export function setInput(e: D, requestId: string, key: string, value: unknown): void {
  (e.uiInputs[requestId] ??= {})[key] = storedValue(value);
}

export type UpdateTarget = {
  addDynamicUiComponent(jobId: string, component: FormComponent): void;
  updateUiComponentValue(jobId: string, key: string, value: string | number | boolean): void;
  addLog(level: string, message: string, phase?: string, slot?: string, timestamp?: string, jobId?: string): void;
};

// One interface update of a running phase.
export function applyUiUpdate(event: UiUpdateEvent, store: UpdateTarget): void {
  const p = event as unknown;
  if (!isObj(p) || typeof p.job_id !== "string") return;
  let data: unknown;
  try {
    if (typeof p.data !== "string") throw new TypeError(`data is ${typeof p.data}, not JSON text`);
    data = JSON.parse(p.data);
  } catch (error) {
    console.error("Failed to parse UI update data:", error);
    return;
  }
  const phase = typeof p.phase_key === "string" ? p.phase_key : undefined;
  const slot = typeof p.slot_id === "string" && p.slot_id !== "" ? p.slot_id : undefined;
  switch (p.action) {
    case "add_component":
      if (isObj(data)) store.addDynamicUiComponent(p.job_id, data as unknown as FormComponent);
      return;
    case "set_value": {
      if (!isObj(data) || typeof data.id !== "string") return;
      const v = data.value;
      if (typeof v === "string" || typeof v === "number" || typeof v === "boolean") store.updateUiComponentValue(p.job_id, data.id, v);
      return;
    }
    case "add_log": {
      if (!isObj(data) || typeof data.message !== "string") return;
      const level = typeof data.level === "string" ? data.level.toLowerCase() : "info";
      store.addLog(level, data.message, phase, slot, typeof data.timestamp === "string" ? data.timestamp : undefined, p.job_id);
      return;
    }
    default:
      return;
  }
}
