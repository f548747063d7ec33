import { describe, expect, it } from "vitest";
import type { UiPhase } from "../../stores/procedure/phases";
import { circularKeys, dependencyCandidates } from "./dependencies";

const phase = (key: string, depends_on: string[] = [], extra: Partial<UiPhase> = {}): UiPhase => ({
  id: key,
  key,
  name: key.toUpperCase(),
  enabled: true,
  stage: "main",
  depends_on,
  plugs: [],
  ...extra,
});

describe("dependency candidates", () => {
  it("marks a phase that depends on the edited one as circular", () => {
    const phases = [phase("a"), phase("b", ["a"]), phase("c")];
    expect(dependencyCandidates(phases, phases[0], [])).toEqual([
      { key: "b", name: "B", selected: false, circular: true },
      { key: "c", name: "C", selected: false, circular: false },
    ]);
  });

  it("marks phases that reach a loop, ignores dependencies on deleted phases", () => {
    const phases = [phase("e"), phase("x", ["y"]), phase("y", ["x"]), phase("z", ["y"]), phase("w", ["gone"])];
    expect([...circularKeys(phases, "e")].sort()).toEqual(["x", "y", "z"]);
  });

  it("keeps chosen dependencies selectable and offers only the same stage and scope", () => {
    const phases = [
      phase("s1", [], { stage: "setup", scope: "all" }),
      phase("s2", ["s1"], { stage: "setup", scope: "all" }),
      phase("s3", [], { stage: "setup" }),
      phase("m", []),
    ];
    const list = dependencyCandidates(phases, phases[0], ["s2"]);
    expect(list).toEqual([{ key: "s2", name: "S2", selected: true, circular: false }]);
  });

  it("handles a long chain in one pass", () => {
    const phases = Array.from({ length: 2000 }, (_, i) => phase(`p${i}`, i === 0 ? [] : [`p${i - 1}`]));
    const marks = dependencyCandidates(phases, phases[0], []);
    expect(marks.every((c) => c.circular)).toBe(true);
    expect(dependencyCandidates(phases, phases[1999], []).some((c) => c.circular)).toBe(false);
  });
});

// Choosing `c` closes a loop when a walk from it along `depends_on` comes
// back to the edited phase or to a phase already passed.
function naiveCircular(phases: UiPhase[], edited: string, c: string): boolean {
  const byKey = new Map(phases.map((p) => [p.key, p]));
  const walk = (key: string, path: Set<string>): boolean => {
    if (key === edited || path.has(key)) return true;
    const p = byKey.get(key);
    if (!p) return false;
    path.add(key);
    const found = (p.depends_on ?? []).some((d) => walk(d, path));
    path.delete(key);
    return found;
  };
  return walk(c, new Set());
}

describe("loop marks against a walk per candidate", () => {
  it("agree on random graphs of near and distant dependencies", () => {
    let seed = 7;
    const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
    for (let round = 0; round < 200; round++) {
      const n = 2 + Math.floor(next() * 12);
      const phases = Array.from({ length: n }, (_, i) => {
        const deps: string[] = [];
        if (i > 0 && next() < 0.6) deps.push(`k${i - 1}`);
        if (next() < 0.3) deps.push(`k${Math.floor(next() * n)}`);
        if (next() < 0.1) deps.push("gone");
        return phase(`k${i}`, deps);
      });
      const edited = phases[Math.floor(next() * n)];
      for (const c of dependencyCandidates(phases, edited, [])) {
        expect(c.circular, `round ${round}: ${c.key} for ${edited.key}`).toBe(naiveCircular(phases, edited.key, c.key));
      }
    }
  });
});
