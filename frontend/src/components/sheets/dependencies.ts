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

// By position in `phases`: 1 where a walk along `depends_on` from that
// phase reaches `target` or runs into a loop. Dependencies on keys that no
// phase has end the walk.
function circularMarks(phases: UiPhase[], target: string): Uint8Array {
  const n = phases.length;
  // A phase most often waits for the one before it (the sequential editing
  // mode chains them so): that is tried first, the table of all keys is
  // built only for a dependency elsewhere.
  let index: Map<string, number> | null = null;
  const find = (key: string, before: number): number | undefined => {
    if (before >= 0 && phases[before].key === key) return before;
    if (index === null) {
      index = new Map();
      for (let i = 0; i < n; i++) index.set(phases[i].key, i);
    }
    return index.get(key);
  };
  // Edges from a dependency to its dependents, as one flat list per node:
  // each phase's resolved dependencies first, then grouped by dependency.
  const pending = new Int32Array(n);
  const start = new Int32Array(n + 1);
  const resolved: number[] = [];
  const owner: number[] = [];
  for (let i = 0; i < n; i++) {
    const deps = phases[i].depends_on;
    if (!deps) continue;
    for (let k = 0; k < deps.length; k++) {
      const j = find(deps[k], i - 1);
      if (j === undefined) continue;
      pending[i]++;
      start[j + 1]++;
      resolved.push(j);
      owner.push(i);
    }
  }
  for (let i = 0; i < n; i++) start[i + 1] += start[i];
  const fill = start.slice(0, n);
  const dependents = new Int32Array(resolved.length);
  for (let e = 0; e < resolved.length; e++) dependents[fill[resolved[e]]++] = owner[e];

  // Phases that reach a loop: what is left once phases whose dependencies
  // all end are peeled off.
  const marked = new Uint8Array(n).fill(1);
  const queue = new Int32Array(n);
  let head = 0;
  let tail = 0;
  for (let i = 0; i < n; i++) if (pending[i] === 0) queue[tail++] = i;
  while (head < tail) {
    const i = queue[head++];
    marked[i] = 0;
    for (let e = start[i]; e < start[i + 1]; e++) if (--pending[dependents[e]] === 0) queue[tail++] = dependents[e];
  }
  // Phases that reach the target: a walk back along the dependents (the
  // target itself is marked only when it lies on a loop).
  let t = -1;
  for (let i = n - 1; i >= 0 && t < 0; i--) if (phases[i].key === target) t = i;
  if (t >= 0) {
    head = tail = 0;
    queue[tail++] = t;
    const seen = new Uint8Array(n);
    seen[t] = 1;
    while (head < tail) {
      const i = queue[head++];
      for (let e = start[i]; e < start[i + 1]; e++) {
        const d = dependents[e];
        if (seen[d]) continue;
        seen[d] = 1;
        marked[d] = 1;
        queue[tail++] = d;
      }
    }
  }
  return marked;
}

// The keys from which a walk along `depends_on` reaches `target` or runs
// into a loop.
export function circularKeys(phases: UiPhase[], target: string): Set<string> {
  const marked = circularMarks(phases, target);
  const out = new Set<string>();
  for (let i = 0; i < phases.length; i++) if (marked[i]) out.add(phases[i].key);
  return out;
}

export function dependencyCandidates(phases: UiPhase[], edited: UiPhase, current: string[]): DependencyCandidate[] {
  const pool = phases.filter((p) => p.stage === edited.stage);
  // The edited phase's stored dependencies count, not its unsaved ones.
  const circular = circularMarks(pool, edited.key);
  const selected = new Set(current);
  const scope = scopeOf(edited);
  const out: DependencyCandidate[] = [];
  // The pool is the stage in order, so its candidates come in the same
  // order as `candidatePhases` gives them.
  for (let i = 0; i < pool.length; i++) {
    const p = pool[i];
    if (p.key === edited.key || (edited.stage !== "main" && scopeOf(p) !== scope)) continue;
    const chosen = selected.has(p.key);
    out.push({ key: p.key, name: p.name, selected: chosen, circular: !chosen && circular[i] === 1 });
  }
  return out;
}
