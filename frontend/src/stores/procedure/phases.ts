// The studio's view of a procedure's phases, derived from the configuration
// on demand (never stored).

import type {
  MeasurementSpec,
  PhaseDefinition,
  PhaseStage,
  ProcedureDefinition,
  ProcedureUiConfig,
  PythonSpec,
  Scope,
  ValidationResult,
} from "../../bindings";
import { t } from "../../i18n/translate";

export type UiPhase = {
  id: string;
  key: string;
  name: string;
  enabled: boolean;
  stage: PhaseStage;
  scope?: Scope;
  python?: PythonSpec;
  shell?: { command: string };
  description?: string | null;
  ui?: ProcedureUiConfig | null;
  measurements?: MeasurementSpec[];
  timeout?: number | null;
  depends_on?: string[];
  retry?: { limit: number; delay?: number | null };
  plugs: string[];
};

export const STAGES: PhaseStage[] = ["setup", "main", "teardown"];

// The plug keys that inference found, by phase key. Inference names phases
// by their display name as loaded; the studio follows them by key, so that a
// renamed phase keeps its plugs until the next load infers them again.
export type PhasePlugs = Record<string, string[]>;

// Every phase's Python reference, in one text (compared to tell whether a
// function changed).
export function pythonReferences(config: ProcedureDefinition): string {
  return STAGES.flatMap((stage) => (config[stage] ?? []).map((p) => `${p.key}=${p.python ?? ""}`)).join("\n");
}

export function phasePlugsByKey(config: ProcedureDefinition | null, validation: ValidationResult | null): PhasePlugs {
  const out: PhasePlugs = {};
  const byName = validation?.phase_plugs ?? {};
  for (const stage of STAGES) {
    for (const phase of config?.[stage] ?? []) {
      const plugs = byName[phase.name];
      if (phase.key && plugs) out[phase.key] = plugs;
    }
  }
  return out;
}

function toUi(phase: PhaseDefinition, stage: PhaseStage, validation: ValidationResult | null, plugs: PhasePlugs | undefined): UiPhase {
  const ui: UiPhase = {
    id: phase.key,
    key: phase.key,
    name: phase.name || t("StudioPage", "phasesSection.unnamedPhase"),
    enabled: phase.enabled ?? true,
    stage,
    description: phase.description,
    ui: phase.ui,
    measurements: phase.measurements,
    timeout: phase.timeout,
    depends_on: phase.depends_on,
    // A phase unknown at the load (added, or given a new key) by its name.
    plugs: (phase.key ? plugs?.[phase.key] : undefined) ?? validation?.phase_plugs?.[phase.name] ?? [],
  };
  if (phase.scope) ui.scope = phase.scope;
  if (phase.python) ui.python = phase.python;
  if (phase.executable) ui.shell = { command: phase.executable.command };
  if (phase.retry) ui.retry = { limit: phase.retry.limit, delay: phase.retry.delay };
  return ui;
}

// An edit replaces only the phases it changes: the others keep their view
// object, so that their rows are not drawn again.
const views = new WeakMap<PhaseDefinition, { stage: PhaseStage; validation: ValidationResult | null; plugs: PhasePlugs | undefined; view: UiPhase }>();

export function convertPhasesToUI(config: ProcedureDefinition | null, validation: ValidationResult | null, plugs?: PhasePlugs): UiPhase[] {
  if (!config) return [];
  const out: UiPhase[] = [];
  for (const stage of STAGES) {
    for (const phase of config[stage] ?? []) {
      const known = views.get(phase);
      if (known && known.stage === stage && known.validation === validation && known.plugs === plugs) {
        out.push(known.view);
        continue;
      }
      const view = toUi(phase, stage, validation, plugs);
      views.set(phase, { stage, validation, plugs, view });
      out.push(view);
    }
  }
  return out;
}

const isAll = (p: PhaseDefinition) => p.scope === "all";

export const getPhases = (config: ProcedureDefinition | null): PhaseDefinition[] => config?.main ?? [];
export const getSetupAll = (config: ProcedureDefinition | null) => (config?.setup ?? []).filter(isAll);
export const getSetupEach = (config: ProcedureDefinition | null) => (config?.setup ?? []).filter((p) => !isAll(p));
export const getTeardownAll = (config: ProcedureDefinition | null) => (config?.teardown ?? []).filter(isAll);
export const getTeardownEach = (config: ProcedureDefinition | null) => (config?.teardown ?? []).filter((p) => !isAll(p));

// Run events name phases; the run view keys its rows by phase key.
export function buildPhaseNameToIdMap(config: ProcedureDefinition | null): Map<string, string> {
  const map = new Map<string, string>();
  for (const phase of getPhases(config)) {
    map.set(phase.name, phase.key || phase.name.toLowerCase().replace(/[^a-z0-9]+/g, "_"));
  }
  return map;
}

// The five drag groups of the phases section, in file order.
export type PhaseGroupId = "setup-all" | "setup-each" | "main" | "teardown-each" | "teardown-all";
export const GROUP_ORDER: PhaseGroupId[] = ["setup-all", "setup-each", "main", "teardown-each", "teardown-all"];

export function groupOf(phase: UiPhase): PhaseGroupId {
  if (phase.stage === "main") return "main";
  return `${phase.stage}-${phase.scope === "all" ? "all" : "each"}` as PhaseGroupId;
}

export function groupPhases(phases: UiPhase[]): Record<PhaseGroupId, UiPhase[]> {
  const groups: Record<PhaseGroupId, UiPhase[]> = { "setup-all": [], "setup-each": [], main: [], "teardown-each": [], "teardown-all": [] };
  for (const phase of phases) groups[groupOf(phase)].push(phase);
  return groups;
}

// The list after dropping `activeKey` on `overKey`, both in one group (else
// null: nothing changes). With sequential editing the group that changed is
// re-chained: its first phase depends on nothing, each later one on the
// phase before it. The groups come back in file order.
export function reorderByDrop(phases: UiPhase[], activeKey: string, overKey: string, sequential: boolean): UiPhase[] | null {
  if (activeKey === overKey) return null;
  const groups = groupPhases(phases);
  const active = phases.find((p) => p.key === activeKey);
  const over = phases.find((p) => p.key === overKey);
  if (!active || !over || groupOf(active) !== groupOf(over)) return null;
  const id = groupOf(active);
  const list = [...groups[id]];
  const from = list.findIndex((p) => p.key === activeKey);
  const to = list.findIndex((p) => p.key === overKey);
  list.splice(to, 0, ...list.splice(from, 1));
  groups[id] = sequential ? list.map((p, i) => ({ ...p, depends_on: i === 0 ? [] : [list[i - 1].key] })) : list;
  return GROUP_ORDER.flatMap((g) => groups[g]);
}
