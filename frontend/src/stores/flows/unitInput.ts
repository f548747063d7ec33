// A run's unit identification, between the back end and the run store: the
// events that ask for a slot's unit or give it, the start-up status, and the
// operator's answer. The unit row keeps only its forms.

import { commands, events, type InitializationStatusEvent, type UnitInputAutoEvent, type UnitInputRequestEvent } from "../../bindings";
import { PENDING_UNIT, useRuntimeStore } from "../runtimeStore";
import { unitOfAnswer, unitOfAutoEvent } from "../run/units";

export type UnitEventHandlers = {
  // After the run store marks the slot as prompting.
  onRequest(payload: UnitInputRequestEvent): void;
  // After the run store holds the slot's unit.
  onAuto(payload: UnitInputAutoEvent): void;
  onInitializationStatus(payload: InitializationStatusEvent): void;
};

const hasIds = (p: { slot_id?: unknown; execution_id?: unknown } | null | undefined) => typeof p?.slot_id === "string" && typeof p.execution_id === "string";

// Subscribes to the unit events; the returned function ends the
// subscriptions, also those whose listen has not answered yet.
export function listenToUnitEvents(handlers: UnitEventHandlers): () => void {
  let alive = true;
  const unlisten: (() => void)[] = [];
  const runtime = () => useRuntimeStore.getState();
  void Promise.all([
    events.unitInputRequestEvent.listen(({ payload }) => {
      if (!hasIds(payload)) return;
      runtime().setSlotUnitInput(payload.slot_id, { ...PENDING_UNIT, status: "prompting", outcome: "running" });
      handlers.onRequest(payload);
    }),
    events.unitInputAutoEvent.listen(({ payload }) => {
      if (!hasIds(payload)) return;
      runtime().setSlotUnitInput(payload.slot_id, unitOfAutoEvent(payload));
      handlers.onAuto(payload);
    }),
    events.initializationStatusEvent.listen(({ payload }) => handlers.onInitializationStatus(payload)),
  ]).then((list) => {
    if (alive) unlisten.push(...list);
    else list.forEach((u) => u());
  });
  return () => {
    alive = false;
    unlisten.forEach((u) => u());
  };
}

// Sends the operator's answer for a slot; the slot's unit is complete once
// it is taken, and prompts again (the error thrown on) when it is refused.
export async function submitUnit(executionId: string, slot: string, data: Record<string, string>): Promise<void> {
  try {
    await commands.submitUnitInput(executionId, slot, data);
  } catch (error) {
    useRuntimeStore.getState().setSlotUnitInput(slot, { status: "prompting" });
    throw error;
  }
  useRuntimeStore.getState().setSlotUnitInput(slot, unitOfAnswer(data));
}
