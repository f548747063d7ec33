// Subscriptions of a run and of an open procedure. Each helper subscribes,
// in a fixed order, only the callbacks it is given, and resolves to the list
// of unlisten functions; each callback receives the payload alone.

import { events } from "./bindings";
import type {
  ExecutionPlanEvent,
  ExecutionCompleteEvent,
  ExecutionStatsEvent,
  JobCompleteEventWrapper,
  JobProgressEvent,
  OrchestratorCleanupCompleteEvent,
  PlugLogEvent,
  PlugStatusUpdateEvent,
  UiRequestEvent,
  UiUpdateEvent,
  YamlFileChangedEvent,
  YamlFileDeletedEvent,
} from "./bindings";
import type { EventOperations, UnlistenFn } from "./shell";

export type ExecutionEventCallbacks = {
  onExecutionProgress?: (payload: ExecutionStatsEvent) => void;
  onExecutionPlan?: (payload: ExecutionPlanEvent) => void;
  onJobProgress?: (payload: JobProgressEvent) => void;
  onJobComplete?: (payload: JobCompleteEventWrapper) => void;
  onExecutionComplete?: (payload: ExecutionCompleteEvent) => void;
  onPlugLog?: (payload: PlugLogEvent) => void;
  onUIRequest?: (payload: UiRequestEvent) => void;
  onUIUpdate?: (payload: UiUpdateEvent) => void;
  onCleanupComplete?: (payload: OrchestratorCleanupCompleteEvent) => void;
};

export type GlobalEventCallbacks = {
  onYamlFileChanged?: (payload: YamlFileChangedEvent) => void;
  onYamlFileDeleted?: (payload: YamlFileDeletedEvent) => void;
  onPlugStatusUpdate?: (payload: PlugStatusUpdateEvent) => void;
};

async function subscribe<T>(
  out: UnlistenFn[],
  event: EventOperations<T>,
  callback: ((payload: T) => void) | undefined,
): Promise<void> {
  if (callback === undefined) return;
  out.push(await event.listen((e) => callback(e.payload)));
}

export async function setupExecutionEventListeners(callbacks: ExecutionEventCallbacks): Promise<UnlistenFn[]> {
  const out: UnlistenFn[] = [];
  await subscribe(out, events.executionStatsEvent, callbacks.onExecutionProgress);
  await subscribe(out, events.executionPlanEvent, callbacks.onExecutionPlan);
  await subscribe(out, events.jobProgressEvent, callbacks.onJobProgress);
  await subscribe(out, events.jobCompleteEventWrapper, callbacks.onJobComplete);
  await subscribe(out, events.executionCompleteEvent, callbacks.onExecutionComplete);
  await subscribe(out, events.plugLogEvent, callbacks.onPlugLog);
  await subscribe(out, events.uiRequestEvent, callbacks.onUIRequest);
  await subscribe(out, events.uiUpdateEvent, callbacks.onUIUpdate);
  await subscribe(out, events.orchestratorCleanupCompleteEvent, callbacks.onCleanupComplete);
  return out;
}

export async function setupGlobalEventListeners(callbacks: GlobalEventCallbacks): Promise<UnlistenFn[]> {
  const out: UnlistenFn[] = [];
  await subscribe(out, events.yamlFileChangedEvent, callbacks.onYamlFileChanged);
  await subscribe(out, events.yamlFileDeletedEvent, callbacks.onYamlFileDeleted);
  await subscribe(out, events.plugStatusUpdateEvent, callbacks.onPlugStatusUpdate);
  return out;
}

export function cleanupEventListeners(unlisteners: UnlistenFn[]): void {
  for (const unlisten of unlisteners) unlisten();
}
