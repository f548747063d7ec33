// The operator's part of an open phase row in the run view: the phase's
// requests for this slot and the form that answers them, or, for the
// finished attempt shown (`jobId`), what the operator answered. Drawn
// between the retry attempts and the measurements.

import type { UiPhase } from "../../stores/procedure/phases";
import { OperatorPromptSection } from "../prompts/OperatorPromptSection";

export function OperatorSection({ phase, slot, jobId }: { phase: UiPhase; slot?: string; jobId?: string }) {
  return <OperatorPromptSection phaseKey={phase.key} phase={phase} slot={slot} answeredJob={jobId} />;
}
