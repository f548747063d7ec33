// The run side of the plug rows and the plug stage rows: status lights,
// the plug's own log, and the "Initialize"/"Delete" rows of a scope.

import { useMemo, useState } from "react";
import { ChevronDown, ChevronRight, Power, PowerOff } from "lucide-react";
import type { PlugDefinition } from "../../bindings";
import { selectCurrentProcedureConfig, useProcedureStore } from "../../stores/procedure/procedureStore";
import { getPlugsAll, getPlugsEach } from "../../stores/plugStore";
import { useRuntimeStore, type PlugLogEntry } from "../../stores/runtimeStore";
import { useTranslations } from "../../i18n/I18nProvider";
import { iconButtonClass } from "../header/menu";
import { LogBlock } from "./LogBlock";
import { withoutRepeats } from "./logs";
import { OutcomeBadge, PlugLight } from "./OutcomeBadge";
import { plugLights, stageSlotStatus, stageStatus } from "./runView";

function useSlotKeys(): string[] {
  const joined = useRuntimeStore((s) => s.execution.slots.map((x) => x.key).join("\n"));
  return useMemo(() => (joined ? joined.split("\n") : []), [joined]);
}

const useBothScopes = () =>
  useProcedureStore((s) => {
    const config = selectCurrentProcedureConfig(s);
    return getPlugsAll(config).length > 0 && getPlugsEach(config).length > 0;
  });

export function PlugLights({ plug }: { plug: PlugDefinition }) {
  const setup = useRuntimeStore((s) => s.execution.plugSetup);
  const teardown = useRuntimeStore((s) => s.execution.plugTeardown);
  const slotKeys = useSlotKeys();
  const both = useBothScopes();
  const lights = plugLights(plug, setup, teardown, slotKeys, both);
  return (
    <span className="flex shrink-0 items-center gap-1" data-testid="plug-lights">
      {lights.map((l, i) => (
        <PlugLight key={i} status={l.status} slot={l.slot} />
      ))}
    </span>
  );
}

// The lines a plug wrote, each repeated line once. Plug log records name
// their plug by key; the name they carry is the plug's display name.
export function PlugLog({ plug }: { plug: PlugDefinition }) {
  const logs = useRuntimeStore((s) => s.execution.plugLogs);
  const entries = useMemo(() => withoutRepeats(logs.filter((l) => l.plugKey === plug.key)), [logs, plug.key]);
  const [module, cls] = splitReference(plug.python);
  const context: [string, string][] = [
    ["Plug", plug.name || plug.key],
    ["Key", plug.key],
    ["Module", module],
    ["Class", cls],
  ];
  return (
    <div className="border-t px-4 py-3" data-testid="plug-log">
      <LogBlock entries={entries} context={context} testId="plug-logs" />
    </div>
  );
}

function splitReference(python: string | null | undefined): [string, string] {
  const text = python ?? "";
  const at = text.lastIndexOf(":");
  return at < 0 ? [text, ""] : [text.slice(0, at), text.slice(at + 1)];
}

export const plugHasLogs = (logs: PlugLogEntry[], key: string) => logs.some((l) => l.plugKey === key);

// "Initialize Plugs" before the set-up phases of a scope, "Delete Plugs"
// after its tear-down phases.
export function PlugStageRow({ stage, scope }: { stage: "setup" | "teardown"; scope: "all" | "each" }) {
  const t = useTranslations("StudioPage.plugsSection");
  const config = useProcedureStore(selectCurrentProcedureConfig);
  const mode = useRuntimeStore((s) => s.execution.mode);
  const maps = useRuntimeStore((s) => (stage === "setup" ? s.execution.plugSetup : s.execution.plugTeardown));
  const allLogs = useRuntimeStore((s) => s.execution.plugLogs);
  const slotKeys = useSlotKeys();
  const both = useBothScopes();
  const [open, setOpen] = useState(false);
  const plugs = scope === "all" ? getPlugsAll(config) : getPlugsEach(config);
  const joined = plugs.map((p) => p.key).join("\n");
  const keys = useMemo(() => (joined ? joined.split("\n") : []), [joined]);
  const logs = useMemo(() => allLogs.filter((l) => keys.includes(l.plugKey) && (scope === "all" ? l.slotId === undefined : l.slotId !== undefined)), [allLogs, keys, scope]);
  if (plugs.length === 0) return null;
  const status = config ? stageStatus(maps, scope, keys) : "pending";
  const canOpen = logs.length > 0 || status === "pass" || status === "fail";
  const label = t(`stage.${stage === "setup" ? "initialize" : "delete"}${plugs.length === 1 ? "" : "Plural"}`);
  const perSlot = scope === "each" && slotKeys.length > 1 && both;
  return (
    <div className="rounded-lg border border-dashed bg-card" data-testid={`plug-stage-${stage}-${scope}`} data-status={status}>
      <div className="flex items-center gap-2 px-3 py-2">
        <button type="button" disabled={!canOpen} onClick={() => setOpen(!open)} className="flex min-w-0 flex-1 items-center gap-2 text-left text-sm">
          {stage === "setup" ? <Power className="size-4 text-muted-foreground" aria-hidden /> : <PowerOff className="size-4 text-muted-foreground" aria-hidden />}
          <span className="font-medium">{label}</span>
        </button>
        {mode === "run" &&
          (perSlot ? (
            slotKeys.map((slot) => <OutcomeBadge key={slot} state={stageSlotStatus(maps, keys, slot)} />)
          ) : (
            <OutcomeBadge state={status} />
          ))}
        <button type="button" className={iconButtonClass} disabled={!canOpen} aria-expanded={open} aria-label={label} onClick={() => setOpen(!open)}>
          {open && canOpen ? <ChevronDown aria-hidden /> : <ChevronRight aria-hidden />}
        </button>
      </div>
      {open && canOpen && mode === "run" && status !== "pending" && (
        <div className="border-t px-4 py-3">
          <LogBlock entries={logs} testId="stage-logs" />
        </div>
      )}
    </div>
  );
}
