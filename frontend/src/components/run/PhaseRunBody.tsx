// The open phase row in run mode: slot tabs, then for the shown slot its
// sections in order: retry attempts, the operator's part, measurements,
// logs, attachments and the job's figures.

import { useMemo, useState } from "react";
import { Cpu, FileText, History, Ruler, ScrollText } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import type { UiPhase } from "../../stores/procedure/phases";
import { ALL_SLOTS, useRuntimeStore, type Attempt, type PhaseEntry } from "../../stores/runtimeStore";
import { MeasurementTable, type Results } from "../results/MeasurementTable";
import { unwrapValue } from "../results/values";
import { LogBlock } from "./LogBlock";
import { levelClass, localTime } from "./logs";
import { OperatorSection } from "./OperatorSection";
import { OutcomeBadge } from "./OutcomeBadge";
import { executionLines, runsOnceForAll } from "./runView";
import { Section } from "./Section";
import { SlotTabs, tabClass } from "./SlotTabs";


function useSlotKeys(): string[] {
  const joined = useRuntimeStore((s) => s.execution.slots.map((x) => x.key).join("\n"));
  return useMemo(() => (joined ? joined.split("\n") : []), [joined]);
}

export function PhaseRunBody({ phase }: { phase: UiPhase }) {
  const slotKeys = useSlotKeys();
  const entry = useRuntimeStore((s) => s.execution.phases[phase.key]);
  const auto = useRuntimeStore((s) => s.execution.expansionSource === "auto" && s.execution.isRunning);
  const expandedSlot = useRuntimeStore((s) => s.execution.expandedSlotId);
  const serials = useRuntimeStore((s) => s.execution.unitInputs);
  // The slot the user focused (a tab here, a segment of the strip) wins;
  // a new run starts without one.
  const focused = useRuntimeStore((s) => s.execution.manuallyFocusedSlotId);
  const once = runsOnceForAll(phase);
  const tabs = slotKeys.length > 1 && !once;
  const chosen = focused !== undefined && slotKeys.includes(focused) ? focused : undefined;
  const autoSlot = auto && expandedSlot !== undefined && slotKeys.includes(expandedSlot) ? expandedSlot : undefined;
  const slot = once ? ALL_SLOTS : ((chosen ?? autoSlot ?? slotKeys[0]) || ALL_SLOTS);

  return (
    <div className="flex flex-col gap-3 border-t px-4 py-3" data-testid="phase-run-body" data-slot={slot}>
      {tabs && (
        <SlotTabs
          look="phase"
          slots={slotKeys}
          shown={slot}
          serials={serials}
          testId="slot-tabs"
          tabTestId={(key) => `slot-tab-${key}`}
          onChoose={(key) => useRuntimeStore.getState().setManuallyFocusedSlotId(key)}
          after={(key) => <OutcomeBadge variant="compact" state={entry?.slots[key] ?? "pending"} retries={entry?.jobStats[key]?.retry_count ?? 0} />}
        />
      )}
      <SlotSections key={slot} phase={phase} entry={entry} slot={slot} slotKeys={slotKeys} />
    </div>
  );
}

function SlotSections({ phase, entry, slot, slotKeys }: { phase: UiPhase; entry: PhaseEntry | undefined; slot: string; slotKeys: string[] }) {
  const t = useTranslations("PhaseRowSections");
  const attempts: Attempt[] = entry?.retryAttempts?.[slot] ?? [];
  const [chosen, setChosen] = useState(0);
  const attempt = attempts.length > 1 ? attempts[Math.min(chosen, attempts.length - 1)] : undefined;
  const several = slotKeys.length > 1 && slot !== ALL_SLOTS;

  const measurements = attempt ? attempt.measurements : entry?.measurements?.[slot];
  const results = useMemo<Results | undefined>(() => {
    if (!measurements) return undefined;
    const out: Results = {};
    for (const [name, m] of Object.entries(measurements)) out[name] = { ...m, value: unwrapValue(m.value) };
    return out;
  }, [measurements]);
  const attachments = attempt ? attempt.attachments : (entry?.attachments?.[slot] ?? []);
  const stats = attempt ? attempt.jobStats : entry?.jobStats[slot];
  const figures = executionLines(stats);

  return (
    <>
      {attempts.length > 1 && (
        <Section title={t("retryAttempts")} icon={<History aria-hidden />} testId="retry-attempts">
          <div className="flex flex-wrap gap-1" role="tablist">
            {attempts.map((a, i) => (
              <button key={i} type="button" role="tab" aria-selected={a === attempt} data-testid={`attempt-tab-${i + 1}`} className={tabClass("phase", a === attempt)} onClick={() => setChosen(i)}>
                {t("attempt", { number: i + 1 })}
                <OutcomeBadge variant="compact" state={a.outcome} />
              </button>
            ))}
          </div>
        </Section>
      )}
      {/* The operator's requests of this phase and slot. */}
      <OperatorSection phase={phase} slot={several ? slot : undefined} jobId={(attempt ?? attempts[0])?.jobStats.job_id} />
      {results && Object.keys(results).length > 0 && (phase.measurements?.length ?? 0) > 0 && (
        <Section title={t("measurements")} icon={<Ruler aria-hidden />} testId="measurements-section">
          <MeasurementTable declared={phase.measurements!} results={results} showOutcome />
        </Section>
      )}
      {attempt ? <AttemptLogs logs={attempt.logs} /> : <RunLogs phase={phase} slot={several ? slot : undefined} />}
      {attachments.length > 0 && (
        <Section title={t("attachments")} icon={<FileText aria-hidden />} testId="attachments-section">
          <ul className="flex flex-col gap-1 text-sm">
            {attachments.map((name, i) => (
              <li key={i} className="flex items-center gap-1.5 [&_svg]:size-3.5" data-testid="attachment">
                <FileText className="text-muted-foreground" aria-hidden />
                {name}
              </li>
            ))}
          </ul>
        </Section>
      )}
      {figures.length > 0 && (
        <Section title={t("execution")} icon={<Cpu aria-hidden />} testId="execution-section">
          <dl className="grid grid-cols-[auto_1fr_auto_1fr] gap-x-4 gap-y-1 text-sm">
            {figures.map(([label, value]) => (
              <div key={label} className="contents" data-testid={`figure-${label}`}>
                <dt className="text-muted-foreground">{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
        </Section>
      )}
    </>
  );
}

function RunLogs({ phase, slot }: { phase: UiPhase; slot?: string }) {
  const logs = useRuntimeStore((s) => s.execution.logs);
  const entries = useMemo(() => logs.filter((l) => l.phaseId === phase.key && (slot === undefined || l.slotId === slot)), [logs, phase.key, slot]);
  const context: [string, string][] = [["Phase", phase.name]];
  if (slot !== undefined) context.push(["Slot", slot]);
  return <LogBlock entries={entries} context={context} testId="phase-logs" />;
}

type Record_ = { timestamp?: unknown; level?: unknown; message?: unknown };

function AttemptLogs({ logs }: { logs: unknown[] }) {
  const t = useTranslations("PhaseRowSections");
  const lines = (logs as Record_[]).map((l) => {
    const time = new Date(String(l.timestamp ?? ""));
    const level = String(l.level ?? "info");
    return { time: Number.isNaN(time.getTime()) ? "" : localTime(time), level, message: String(l.message ?? "") };
  });
  if (lines.length === 0) return null;
  return (
    <Section title={t("logs")} icon={<ScrollText aria-hidden />} testId="attempt-logs">
      <div className="selectable max-h-[300px] overflow-auto rounded-md bg-muted/50 p-2 font-mono text-xs">
        {lines.map((l, i) => (
          <div key={i} className={`whitespace-pre-wrap break-all ${levelClass(l.level)}`} data-testid="log-line">
            {`[${l.time}] [${l.level.toUpperCase()}] ${l.message}`}
          </div>
        ))}
      </div>
    </Section>
  );
}
