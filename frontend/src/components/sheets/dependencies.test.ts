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
