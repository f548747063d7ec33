import { useMemo } from "react";
import type { UiPhase } from "../../stores/procedure/phases";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { OutcomeBadge } from "./OutcomeBadge";
import { phaseBadges } from "./runView";

// The state badges of a phase row in run mode.
export function PhaseRunStatus({ phase }: { phase: UiPhase }) {
  const entry = useRuntimeStore((s) => s.execution.phases[phase.key]);
  const joined = useRuntimeStore((s) => s.execution.slots.map((x) => x.key).join("\n"));
  const badges = useMemo(() => phaseBadges(phase, entry, joined ? joined.split("\n") : []), [phase, entry, joined]);
  return (
    <span className="flex shrink-0 items-center gap-1" data-testid="phase-status">
      {badges.map((b, i) => (
        <OutcomeBadge key={i} state={b.state} retries={b.retries} />
      ))}
    </span>
  );
}
