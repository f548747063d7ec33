// The operator's part of a finished attempt: its form, disabled, with what
// the operator sent; a form that was never answered shows nothing chosen.

import { useRuntimeStore } from "../../stores/runtimeStore";
import { usePreparedComponents } from "./ActiveRequestForm";
import { ComponentRenderer } from "./ComponentRenderer";
import { unansweredValue, type FormComponent } from "../../lib/prompts/values";

export function PromptAnswer({ jobId, declared }: { jobId: string; declared: FormComponent[] }) {
  const answer = useRuntimeStore((s) => s.execution.uiAnswers[jobId]);
  const prepared = usePreparedComponents(answer ? answer.components : declared);
  return (
    <div className={`pointer-events-none flex flex-col gap-4 ${answer ? "" : "opacity-50"}`} data-testid="prompt-answer" data-answered={answer ? "true" : "false"} aria-disabled>
      {prepared.map((c, i) => (
        <ComponentRenderer key={`${c.key}-${i}`} component={c} value={answer?.values[c.key] ?? unansweredValue(c)} onChange={() => {}} disabled error={null} />
      ))}
    </div>
  );
}
