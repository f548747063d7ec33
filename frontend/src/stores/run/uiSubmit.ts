// The operator's answer to a request: sent with the run-control command,
// kept for the attempt and the request removed once it is taken, the
// request kept with an error toast when it is refused.

import { commands } from "../../bindings";
import { errorToast } from "../../lib/errorToast";
import { errorText } from "../../lib/settingsStore";
import { t } from "../../i18n/translate";
import { buildAnswer } from "../../lib/prompts/values";
import type { ExecutionRecord } from "./types";
import { answerOf, type UiAnswer, type UiRequest } from "./uiRequests";

export type SubmitTarget = {
  current(): ExecutionRecord;
  answerUIRequest(id: string, answer: UiAnswer): void;
};

export async function submitRequest(store: SubmitTarget, requestId: string): Promise<void> {
  const execution = store.current();
  const request = (execution.uiRequests as UiRequest[]).find((r) => r.request_id === requestId);
  if (!request) return;
  const { values, boundMeasurements } = buildAnswer(request.data.components, execution.uiInputs[requestId]);
  const answer = answerOf(request, execution.uiInputs[requestId]);
  try {
    await commands.submitNativeUiResponse(requestId, values, boundMeasurements);
    store.answerUIRequest(requestId, answer);
  } catch (error) {
    console.error("Failed to submit UI response:", error);
    errorToast(t("StudioStoreErrors", "failedToSubmitResponse"), { description: errorText(error) });
  }
}
