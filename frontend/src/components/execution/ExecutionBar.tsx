// The floating execution bar at the bottom of the studio: the run's clock,
// the strip of plug, phase and slot segments, the job counter and the
// control bar. It slides in while a procedure is open and reports its
// height to the sheet store.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { AnimatePresence, motion } from "motion/react";
import { Tooltip } from "radix-ui";
import { Plug, PlugZap, Workflow } from "lucide-react";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import { buildPhaseNameToIdMap } from "../../stores/procedure/phases";
import { useShallow } from "zustand/react/shallow";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { buildStrip, clockParts, segmentColour, type Segment } from "./strip";
import { ControlBar } from "./ControlBar";

export function ExecutionBarFrame() {
  const open = useProcedureStore((s) => s.procedure_file !== null);
  return (
    <AnimatePresence>
      {open && (
        <motion.div
          key="execution-bar"
          initial={{ y: 120, opacity: 0 }}
          animate={{ y: 0, opacity: 1 }}
          exit={{ y: 120, opacity: 0 }}
          transition={{ duration: 0.5, ease: "easeOut" }}
          className="pointer-events-none fixed inset-x-0 bottom-4 z-30 flex justify-center px-4"
        >
          <ExecutionBar />
        </motion.div>
      )}
    </AnimatePresence>
  );
}

function ExecutionBar() {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const report = () => useSheetStore.getState().setExecutionBarHeight(element.getBoundingClientRect().height);
    report();
    const observer = new ResizeObserver(report);
    observer.observe(element);
    return () => {
      observer.disconnect();
      useSheetStore.getState().setExecutionBarHeight(0);
    };
  }, []);
  const active = useRuntimeStore((s) => s.execution.isRunning || s.execution.isCleaningUp);
  return (
    <Tooltip.Provider delayDuration={0}>
      <div
        ref={ref}
        data-testid="execution-bar"
        className="pointer-events-auto flex w-full max-w-3xl flex-col gap-2 rounded-xl border bg-background/95 p-3 shadow-lg backdrop-blur"
      >
        <div className="flex items-center gap-3">
          <RunClock dim={!active} />
          <Strip />
          <JobCounter dim={!active} />
        </div>
        <ControlBar />
      </div>
    </Tooltip.Provider>
  );
}

// The clock and the counter change on every frame of a run, beside a strip
// of thousands of segments: each is a box of its own exact size (a width in
// characters of its monospaced text), so a change of its text is laid out
// within it and the row around it, strip included, is not laid out again.
const textBox = (characters: number): CSSProperties => ({ contain: "strict", width: `${characters}ch` });

function writeClock(element: HTMLElement, start: string | null, end: string | null): void {
  const parts = clockParts(start, end, Date.now());
  const [main, fraction] = element.children as unknown as [HTMLElement, HTMLElement];
  main.textContent = parts ? `${parts[0]}:${parts[1]}` : "--:--";
  fraction.textContent = parts ? `.${parts[2]}` : ".---";
  const width = `${main.textContent.length + fraction.textContent.length}ch`;
  if (element.style.width !== width) element.style.width = width;
}

// Only the clock's own text is rewritten on each display frame.
function RunClock({ dim }: { dim: boolean }) {
  const ref = useRef<HTMLSpanElement>(null);
  const start = useRuntimeStore((s) => s.execution.stats.start_time);
  const end = useRuntimeStore((s) => s.execution.stats.end_time);
  const running = useRuntimeStore((s) => s.execution.isRunning);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    writeClock(element, start, end);
    if (!running || !start || end) return;
    let frame = requestAnimationFrame(function tick() {
      writeClock(element, start, end);
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [start, end, running]);
  return (
    <span ref={ref} data-testid="run-clock" style={textBox(9)} className={`h-5 shrink-0 font-mono text-sm tabular-nums ${dim ? "opacity-50" : ""}`}>
      <span data-testid="run-clock-main">--:--</span>
      <span data-testid="run-clock-ms" className="text-muted-foreground">
        .---
      </span>
    </span>
  );
}

function JobCounter({ dim }: { dim: boolean }) {
  const start = useRuntimeStore((s) => s.execution.stats.start_time);
  const done = useRuntimeStore((s) => s.execution.stats.completed_jobs);
  const total = useRuntimeStore((s) => s.execution.stats.total_jobs);
  const workers = useRuntimeStore((s) => s.execution.stats.workers_total);
  const text = start ? `${done}/${total}` : "--/--";
  return (
    <span data-testid="job-counter" data-workers={workers} style={textBox(text.length)} className={`h-5 shrink-0 font-mono text-sm tabular-nums ${dim ? "opacity-50" : ""}`}>
      {text}
    </span>
  );
}

type Hovered = { segment: Segment; grid: boolean; rect: DOMRect };

// A long strip is drawn in blocks of this many groups, each painted on its
// own: a change repaints its block, not the thousands of segments beside it.
export const STRIP_BLOCK = 50;

// The gap between columns: 2 px, less for long strips, where gaps of 2 px
// would take the segments' width (a length, not a share of the strip's
// width: a share would have the whole grid laid out again whenever the row
// around it is, as on every tick of the clock).
const columnGapPx = (columns: number) => (columns <= 100 ? 2 : columns <= 200 ? 1 : 0);

function Strip() {
  // The run's events reach the store once per display frame, so the strip
  // follows the store itself and is drawn in the frame the events arrive.
  const { phases, plugSetup, plugTeardown, activePhase } = useRuntimeStore(
    useShallow((s) => ({ phases: s.execution.phases, plugSetup: s.execution.plugSetup, plugTeardown: s.execution.plugTeardown, activePhase: s.execution.expandedPhaseId })),
  );
  const config = useProcedureStore(selectCurrentProcedureConfig);
  const groups = useMemo(() => buildStrip({ phases, plugSetup, plugTeardown }, config), [phases, plugSetup, plugTeardown, config]);
  // One tooltip for the whole strip, over the segment under the pointer.
  const [hovered, setHovered] = useState<Hovered | null>(null);
  const hover = useCallback((next: Hovered | null) => setHovered(next), []);

  if (groups.length === 0) return <div data-testid="strip-empty" className="h-2 flex-1 rounded-full bg-muted" />;
  const rows = Math.max(...groups.map((g) => g.length));
  const grid = rows > 1;
  const columns = { count: groups.length, rows: grid ? rows : 1, active: activePhase };
  const tooltip = hovered && <SegmentTooltip {...hovered} onClose={() => setHovered(null)} />;

  if (groups.length > STRIP_BLOCK) {
    // The same columns and rows as below, laid out by the strip's grid and
    // shared by its blocks. The gaps between columns take at most a quarter
    // of the strip: 2 px each, less once there are so many columns that
    // 2 px gaps would leave no width for the segments.
    const blocks: number[] = [];
    for (let from = 0; from < groups.length; from += STRIP_BLOCK) blocks.push(from);
    return (
      <>
        <div
          data-testid="strip"
          data-layout={grid ? "grid" : "row"}
          className={`grid min-w-0 flex-1 ${grid ? "gap-y-[2px]" : ""}`}
          style={{
            columnGap: `${columnGapPx(groups.length)}px`,
            gridTemplateColumns: `repeat(${groups.length}, minmax(0, 1fr))`,
            gridTemplateRows: grid ? `repeat(${rows}, 6px)` : "8px",
          }}
        >
          {blocks.map((from) => (
            <StripBlock key={from} from={from} groups={groups.slice(from, from + STRIP_BLOCK)} columns={columns} onHover={hover} />
          ))}
        </div>
        {tooltip}
      </>
    );
  }
  return (
    <>
      <div
        data-testid="strip"
        data-layout={grid ? "grid" : "row"}
        className={grid ? "grid min-w-0 flex-1 gap-x-0.5 gap-y-[2px]" : "flex h-2 min-w-0 flex-1 gap-0.5"}
        style={grid ? { gridTemplateColumns: `repeat(${groups.length}, minmax(0, 1fr))`, gridTemplateRows: `repeat(${rows}, 6px)` } : undefined}
      >
        {groups.map((group, column) => (
          <StripGroup key={column} group={group} column={column} place={column} columns={columns} onHover={hover} />
        ))}
      </div>
      {tooltip}
    </>
  );
}

type Columns = { count: number; rows: number; active: string | undefined };

// The open phase is drawn at full strength, the others at half; all at full
// strength while no phase is open.
const strength = (group: Segment[], { active }: Columns) => (active === undefined || group[0]!.phaseKey === active ? 1 : 0.5);

// Groups `from` and on of a long strip, in the strip's own columns and
// rows; drawn again only when one of its groups changed.
const StripBlock = memo(
  function StripBlock({ from, groups, columns, onHover }: { from: number; groups: Segment[][]; columns: Columns; onHover: (hovered: Hovered | null) => void }) {
    return (
      <div
        className="relative isolate grid"
        style={{ gridColumn: `${from + 1} / span ${groups.length}`, gridRow: "1 / -1", gridTemplateColumns: "subgrid", gridTemplateRows: "subgrid" }}
      >
        {groups.map((group, i) => (
          <StripGroup key={i} group={group} column={from + i} place={i} columns={columns} onHover={onHover} />
        ))}
      </div>
    );
  },
  (a, b) =>
    a.from === b.from &&
    a.onHover === b.onHover &&
    a.columns.count === b.columns.count &&
    a.columns.rows === b.columns.rows &&
    a.columns.active === b.columns.active &&
    a.groups.length === b.groups.length &&
    a.groups.every((group, i) => group === b.groups[i]),
);

// A phase's segments (or a plug cell's), drawn again only when its group
// changed: the strip keeps the group of a phase whose state is unchanged.
// `column` is the group's place in the strip, `place` in its grid (the
// strip's, or its block's).
const StripGroup = memo(
  function StripGroup({ group, column, place, columns, onHover }: { group: Segment[]; column: number; place: number; columns: Columns; onHover: (hovered: Hovered | null) => void }) {
    const { count, rows } = columns;
    const opacity = strength(group, columns);
    const rounding = column === 0 ? "rounded-l-full" : column === count - 1 ? "rounded-r-full" : "";
    if (rows === 1) {
      return <StripSegment segment={group[0]!} opacity={opacity} className={`h-2 flex-1 ${rounding}`} grid={false} onHover={onHover} />;
    }
    const spans = group.length === 1 && !group[0]!.slotId;
    return (
      <>
        {group.map((segment, row) => (
          <StripSegment
            key={row}
            segment={segment}
            opacity={opacity}
            grid
            className={rounding}
            style={{ gridColumn: place + 1, gridRow: spans ? `1 / span ${rows}` : String(row + 1) }}
            onHover={onHover}
          />
        ))}
      </>
    );
  },
  // The strip's columns object is new on each drawing: its fields count.
  (a, b) =>
    a.group === b.group &&
    a.column === b.column &&
    a.place === b.place &&
    a.onHover === b.onHover &&
    a.columns.count === b.columns.count &&
    a.columns.rows === b.columns.rows &&
    strength(a.group, a.columns) === strength(b.group, b.columns),
);

function StripSegment({
  segment,
  opacity,
  className,
  style,
  grid,
  onHover,
}: {
  segment: Segment;
  opacity: number;
  className: string;
  style?: CSSProperties;
  grid: boolean;
  onHover: (hovered: Hovered | null) => void;
}) {
  return (
    <button
      type="button"
      tabIndex={-1}
      data-testid="strip-segment"
      data-outcome={segment.outcome}
      data-phase={segment.phaseKey}
      data-slot={segment.slotId ?? undefined}
      data-plug={segment.plugKey}
      data-type={segment.type}
      onClick={() => segment.phaseKey && onSegmentClick(segment)}
      onPointerEnter={segment.label ? (event) => onHover({ segment, grid, rect: event.currentTarget.getBoundingClientRect() }) : undefined}
      onPointerLeave={segment.label ? () => onHover(null) : undefined}
      className={`block min-w-0 ${className}`}
      style={{ ...style, backgroundColor: segmentColour(segment.outcome, opacity) }}
    />
  );
}

// The hovered segment's tooltip, anchored to a box laid over the segment.
function SegmentTooltip({ segment, grid, rect, onClose }: Hovered & { onClose: () => void }) {
  const Icon = segment.type === "plug-init" ? PlugZap : segment.type === "plug-teardown" ? Plug : Workflow;
  return (
    <Tooltip.Root open onOpenChange={(open) => !open && onClose()}>
      <Tooltip.Trigger asChild>
        <span
          aria-hidden
          className="pointer-events-none fixed"
          style={{ left: rect.left, top: rect.top, width: rect.width, height: rect.height }}
        />
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content
          sideOffset={6}
          data-testid="strip-tooltip"
          className="z-50 flex items-center gap-1 rounded-md bg-primary px-2 py-1 text-xs text-primary-foreground"
        >
          <Icon className="size-3" aria-hidden />
          <span>{segment.label}</span>
          {grid && segment.slotId && <span>· {segment.slotId}</span>}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

function onSegmentClick(segment: Segment): void {
  const key = segment.phaseKey!;
  const runtime = useRuntimeStore.getState();
  const { expandedPhaseId, manuallyFocusedSlotId } = runtime.execution;
  runtime.selectPhase(key);
  const slot = segment.slotId ?? undefined;
  if (expandedPhaseId === key && slot !== undefined && slot !== manuallyFocusedSlotId) {
    runtime.setManuallyFocusedSlotId(slot);
    return;
  }
  const file = useProcedureStore.getState().procedure_file;
  const config = file ? (useProcedureStore.getState().procedures[file]?.config ?? null) : null;
  runtime.togglePhaseExpansion(key, () => buildPhaseNameToIdMap(config));
  if (slot !== undefined) runtime.setManuallyFocusedSlotId(slot);
  setTimeout(() => scrollRowIntoView(`phase-${key}`), 200);
}

// Scrolls the element to 32 px below the top of its nearest scrolling
// ancestor.
export function scrollRowIntoView(id: string, offset = 32): void {
  const element = document.getElementById(id);
  if (!element) return;
  let parent = element.parentElement;
  while (parent && !/(auto|scroll)/.test(getComputedStyle(parent).overflowY)) parent = parent.parentElement;
  if (!parent) return;
  const top = element.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop - offset;
  parent.scrollTo({ top, behavior: "smooth" });
}
