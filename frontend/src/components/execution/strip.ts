// The execution bar's strip: one segment per plug cell and per phase and
// slot, in the order a run goes through them, grouped by phase.

import type { PhaseDefinition, ProcedureDefinition } from "../../bindings";
import { ALL_SLOTS, type ExecutionRecord, type PhaseEntry } from "../../stores/runtimeStore";

export type Segment = {
  outcome: string;
  label: string;
  type?: "plug-init" | "plug-teardown";
  plugKey?: string;
  phaseKey?: string;
  slotId?: string | null;
};

const phaseKeyOf = (p: PhaseDefinition) => p.key || p.name.toLowerCase().replace(/[^a-z0-9]+/g, "_");

export function plugDisplayName(key: string, config: ProcedureDefinition | null): string {
  const plugs = config?.plugs ?? [];
  const named = (k: string) => plugs.find((p) => p.key === k)?.name;
  const instance = /^(.*)(_\d+|_slot_.*)$/.exec(key);
  return named(key) ?? (instance ? named(instance[1]!) : undefined) ?? named(key.split("_")[0]!) ?? key;
}

export const SEGMENT_COLOURS: Record<string, string> = {
  pass: "rgb(132 204 22)",
  completed: "rgb(132 204 22)",
  fail: "rgb(236 72 153)",
  error: "rgb(239 68 68)",
  timeout: "rgb(249 115 22)",
  stopping: "rgb(249 115 22)",
  stop: "rgb(234 179 8)",
  retry: "rgb(147 51 234)",
  running: "rgb(59 130 246)",
  skip: "rgb(113 113 122)",
  skipped: "rgb(113 113 122)",
  idle: "rgb(113 113 122)",
  pending: "rgb(113 113 122)",
};
// A segment's colour; below full strength the colour itself is see-through
// (the same pixels as the element's opacity, without an effect of its own
// for each of thousands of segments to paint and composite).
export const segmentColour = (state: string, strength = 1) => {
  const colour = SEGMENT_COLOURS[state] ?? "rgb(59 130 246)";
  return strength === 1 ? colour : colour.replace(")", ` / ${strength})`);
};

// A phase's group, kept while its entry is the same object: the store's
// updates leave unchanged entries as they were, so only the changed
// phases' groups are new after an event.
const phaseGroups = new WeakMap<PhaseEntry, { key: string; group: Segment[] }>();
function phaseGroup(key: string, phase: PhaseEntry): Segment[] {
  const cached = phaseGroups.get(phase);
  if (cached && cached.key === key) return cached.group;
  const group = Object.entries(phase.slots).map(([slot, state]) => ({
    outcome: state,
    label: phase.name,
    phaseKey: key,
    slotId: slot === ALL_SLOTS ? null : slot,
  }));
  phaseGroups.set(phase, { key, group });
  return group;
}

// The keys of each section's phases, once per configuration.
type Sections = { setupAll: Set<string>; setupEach: Set<string>; main: Set<string>; teardownEach: Set<string>; teardownAll: Set<string> };
const sectionsByConfig = new WeakMap<ProcedureDefinition, Sections>();
const NO_SECTIONS: Sections = { setupAll: new Set(), setupEach: new Set(), main: new Set(), teardownEach: new Set(), teardownAll: new Set() };
function sectionsOf(config: ProcedureDefinition | null): Sections {
  if (!config) return NO_SECTIONS;
  let sections = sectionsByConfig.get(config);
  if (!sections) {
    const keys = (list: PhaseDefinition[]) => new Set(list.map(phaseKeyOf));
    const isAll = (p: PhaseDefinition) => p.scope === "all";
    const setup = config.setup ?? [];
    const teardown = config.teardown ?? [];
    sections = {
      setupAll: keys(setup.filter(isAll)),
      setupEach: keys(setup.filter((p) => !isAll(p))),
      main: keys(config.main ?? []),
      teardownEach: keys(teardown.filter((p) => !isAll(p))),
      teardownAll: keys(teardown.filter(isAll)),
    };
    sectionsByConfig.set(config, sections);
  }
  return sections;
}

// The segments in groups: a phase's slots form one group, each plug cell
// is a group of its own.
export function buildStrip(
  execution: Pick<ExecutionRecord, "phases" | "plugSetup" | "plugTeardown">,
  config: ProcedureDefinition | null,
): Segment[][] {
  const groups: Segment[][] = [];
  const plugs = (cells: Record<string, { outcome: string }>, type: "plug-init" | "plug-teardown") => {
    for (const [key, cell] of Object.entries(cells)) groups.push([{ outcome: cell.outcome, label: plugDisplayName(key, config), type, plugKey: key }]);
  };
  const entries = Object.entries(execution.phases);
  const phases = (keys: Set<string>) => {
    if (keys.size === 0) return;
    for (const [key, phase] of entries) {
      if (!keys.has(key)) continue;
      const group = phaseGroup(key, phase);
      if (group.length > 0) groups.push(group);
    }
  };
  const sections = sectionsOf(config);
  plugs(execution.plugSetup.procedure, "plug-init");
  phases(sections.setupAll);
  plugs(execution.plugSetup.slots, "plug-init");
  phases(sections.setupEach);
  phases(sections.main);
  phases(sections.teardownEach);
  plugs(execution.plugTeardown.slots, "plug-teardown");
  phases(sections.teardownAll);
  plugs(execution.plugTeardown.procedure, "plug-teardown");
  return groups;
}

// Elapsed run time as minutes (two digits at least), seconds and
// milliseconds; null without a start.
export function clockParts(start: string | null, end: string | null, now: number): [string, string, string] | null {
  if (!start) return null;
  const from = Date.parse(start);
  if (Number.isNaN(from)) return null;
  const to = end ? Date.parse(end) : now;
  const elapsed = Math.max(0, (Number.isNaN(to) ? now : to) - from);
  const minutes = Math.floor(elapsed / 60_000);
  const seconds = Math.floor((elapsed % 60_000) / 1000);
  const ms = Math.floor(elapsed % 1000);
  return [String(minutes).padStart(2, "0"), String(seconds).padStart(2, "0"), String(ms).padStart(3, "0")];
}
