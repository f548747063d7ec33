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
  const n = phases.length;
  const index = new Map<string, number>();
  for (let i = 0; i < n; i++) index.set(phases[i].key, i);
  // Edges from a dependency to its dependents, as one flat list per node.
  const pending = new Int32Array(n);
  const edgeFrom: number[] = [];
  const edgeTo: number[] = [];
  for (let i = 0; i < n; i++) {
    const deps = phases[i].depends_on;
    if (!deps) continue;
    for (const d of deps) {
      const j = index.get(d);
      if (j === undefined) continue;
      pending[i]++;
      edgeFrom.push(j);
      edgeTo.push(i);
    }
  }
  const start = new Int32Array(n + 1);
  for (const j of edgeFrom) start[j + 1]++;
  for (let i = 0; i < n; i++) start[i + 1] += start[i];
  const fill = start.slice(0, n);
  const dependents = new Int32Array(edgeFrom.length);
  for (let e = 0; e < edgeFrom.length; e++) dependents[fill[edgeFrom[e]]++] = edgeTo[e];

  // Phases that reach a loop: what is left once phases whose dependencies
  // all end are peeled off.
  const ended = new Uint8Array(n);
  const queue = new Int32Array(n);
  let head = 0;
  let tail = 0;
  for (let i = 0; i < n; i++) if (pending[i] === 0) queue[tail++] = i;
  while (head < tail) {
    const i = queue[head++];
    ended[i] = 1;
    for (let e = start[i]; e < start[i + 1]; e++) if (--pending[dependents[e]] === 0) queue[tail++] = dependents[e];
  }
  const marked = new Uint8Array(n);
  for (let i = 0; i < n; i++) if (!ended[i]) marked[i] = 1;
  // Phases that reach the target: a walk back along the dependents.
  const t = index.get(target);
  if (t !== undefined) {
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
  const out = new Set<string>();
  for (let i = 0; i < n; i++) if (marked[i]) out.add(phases[i].key);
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
