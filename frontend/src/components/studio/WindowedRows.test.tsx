import { afterEach, expect, it, vi } from "vitest";
import { DndContext } from "@dnd-kit/core";
import { SortableContext } from "@dnd-kit/sortable";
import { renderIn } from "../../testing/renderIn";
import type { UiPhase } from "../../stores/procedure/phases";
import { WindowedRows } from "./WindowedRows";

afterEach(() => vi.unstubAllGlobals());

// The first rendering of a long list, before anything is measured: the rows
// of a screenful from the top, each at its place (boxes stand for the rest).
it("draws the first screenful of a long list in its first rendering", async () => {
  vi.stubGlobal("innerHeight", 768);
  const phases: UiPhase[] = Array.from({ length: 2000 }, (_, i) => ({ id: `p${i}`, key: `p${i}`, name: `Phase ${i}`, enabled: true, stage: "main", plugs: [] }));
  const html = await renderIn(
    "en",
    <DndContext>
      <SortableContext items={phases.map((p) => p.key)}>
        <WindowedRows phases={phases} />
      </SortableContext>
    </DndContext>,
  );
  const drawn = [...html.matchAll(/data-phase-key="(\w+)"/g)].map((m) => m[1]);
  expect(drawn).toEqual(Array.from({ length: 13 }, (_, i) => `p${i}`));
  expect(html).toContain(`padding-bottom:${(2000 - 13) * 62}px`);
});
