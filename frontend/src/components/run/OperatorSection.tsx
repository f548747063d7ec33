// The operator's part of an open phase row in the run view: the phase's
// requests for this slot and the form that answers them. Drawn between the
// retry attempts and the measurements.

import type { UiPhase } from "../../stores/procedure/phases";
import { OperatorPromptSection } from "../prompts/OperatorPromptSection";

export function OperatorSection({ phase, slot }: { phase: UiPhase; slot?: string }) {
  return <OperatorPromptSection phaseKey={phase.key} phase={phase} slot={slot} />;
}
