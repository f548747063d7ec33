// The dependency picker's candidates: the phases of the edited phase's
// stage (and scope, outside main), each marked circular when choosing it
// would close a loop. One pass over the graph, not one walk per candidate.

import type { UiPhase } from "../../stores/procedure/phases";

export type DependencyCandidate = { key: string; name: string; selected: boolean; circular: boolean };

const scopeOf = (p: UiPhase) => p.scope ?? "each";

export function candidatePhases(phases: UiPhase[], edited: UiPhase): UiPhase[] {
  return phases.filter(
    (p) => p.stage === edited.stage && p.key !== edited.key && (edited.stage === "main" || scopeOf(p) === scopeOf(edited)),
  );
}

// The keys from which a walk along `depends_on` reaches `target` or runs
// into a loop. Dependencies on keys that no phase has end the walk.
export function circularKeys(phases: UiPhase[], target: string): Set<string> {
  const byKey = new Map(phases.map((p) => [p.key, p]));
  const dependents = new Map<string, string[]>();
  const pending = new Map<string, number>();
  for (const p of phases) {
    const deps = (p.depends_on ?? []).filter((d) => byKey.has(d));
    pending.set(p.key, deps.length);
    for (const d of deps) {
      const list = dependents.get(d);
      if (list) list.push(p.key);
      else dependents.set(d, [p.key]);
    }
  }
  // Phases that reach a loop: what is left once phases whose dependencies
  // all end are peeled off.
  const ended = new Set<string>();
  const queue = phases.filter((p) => pending.get(p.key) === 0).map((p) => p.key);
  while (queue.length > 0) {
    const key = queue.pop()!;
    if (ended.has(key)) continue;
    ended.add(key);
    for (const dependent of dependents.get(key) ?? []) {
      const left = pending.get(dependent)! - 1;
      pending.set(dependent, left);
      if (left === 0) queue.push(dependent);
    }
  }
  const out = new Set<string>(phases.filter((p) => !ended.has(p.key)).map((p) => p.key));
  // Phases that reach the target: a walk back along the dependents.
  const back = [target];
  const seen = new Set<string>([target]);
  while (back.length > 0) {
    for (const dependent of dependents.get(back.pop()!) ?? []) {
      if (seen.has(dependent)) continue;
      seen.add(dependent);
      out.add(dependent);
      back.push(dependent);
    }
  }
  return out;
}

export function dependencyCandidates(phases: UiPhase[], edited: UiPhase, current: string[]): DependencyCandidate[] {
  const pool = phases.filter((p) => p.stage === edited.stage);
  // The edited phase's stored dependencies count, not its unsaved ones.
  const circular = circularKeys(pool, edited.key);
  const selected = new Set(current);
  return candidatePhases(phases, edited).map((p) => ({
    key: p.key,
    name: p.name,
    selected: selected.has(p.key),
    circular: !selected.has(p.key) && circular.has(p.key),
  }));
}
