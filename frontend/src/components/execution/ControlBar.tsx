// The execution bar's buttons: the mode and status on the left, the run
// controls on the right.

import { useEffect, useState, type ReactNode } from "react";
import { AlertTriangle, ArrowLeft, FileCode, GitBranch, ListOrdered, Loader2, Play, RotateCcw, Skull, Square } from "lucide-react";
import { Tooltip } from "radix-ui";
import { useTranslations } from "../../i18n/I18nProvider";
import { HOTKEYS } from "../../lib/hotkeys";
import { matchesChord } from "../../lib/shortcuts";
import { HotkeyKeys } from "../HotkeyKeys";
import { selectCurrentProcedureConfig, selectCurrentProcedureValidation, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { useEditorSettingsStore } from "../../stores/editorSettingsStore";
import { killRun, leaveRunMode, rerunLastUnit, runCurrentProcedure, stopRun } from "../../stores/flows/run";

const button = "inline-flex h-8 items-center gap-1.5 rounded-md px-3 text-sm font-medium disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4";
const iconButton = "inline-flex size-8 items-center justify-center rounded-md hover:bg-accent disabled:opacity-50 [&_svg]:size-4";

function Tip({ label, hotkey, children }: { label: ReactNode; hotkey?: string; children: ReactNode }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger asChild>{children}</Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content sideOffset={6} className="z-50 flex items-center gap-2 rounded-md bg-primary px-2 py-1 text-xs text-primary-foreground">
          <span>{label}</span>
          {hotkey && <HotkeyKeys chord={hotkey} />}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}


export function ControlBar() {
  const t = useTranslations("ExecutionControlBar");
  const mode = useRuntimeStore((s) => s.execution.mode);
  const running = useRuntimeStore((s) => s.execution.isRunning);
  const cleaningUp = useRuntimeStore((s) => s.execution.isCleaningUp);
  const allComplete = useRuntimeStore((s) => {
    const units = Object.values(s.execution.unitInputs);
    return units.length > 0 && units.every((u) => u.status === "complete");
  });
  const open = useProcedureStore((s) => s.procedure_file !== null);
  const autoIdentify = useProcedureStore((s) => selectCurrentProcedureConfig(s)?.unit?.auto_identify === true);
  const warnings = useProcedureStore((s) => selectCurrentProcedureValidation(s)?.diagnostics.filter((d) => d.severity === "Warning").length ?? 0);
  const sequential = useEditorSettingsStore((s) => s.settings.sequential_dependencies);
  const [pending, setPending] = useState<"starting" | "stopping" | "killing" | null>(null);

  useEffect(() => {
    if (!running && !cleaningUp) setPending(null);
  }, [running, cleaningUp]);

  // The run buttons are disabled while a start is under way.
  const start = (how: () => Promise<void>) => {
    setPending("starting");
    void how().finally(() => setPending((p) => (p === "starting" ? null : p)));
  };
  const busy = running || cleaningUp;
  const blocked = cleaningUp || pending !== null;
  const canRunAgain = allComplete && !autoIdentify && !blocked && !busy && open;

  useEffect(() => {
    if (!canRunAgain) return;
    const onKey = (event: KeyboardEvent) => {
      if (matchesChord(HOTKEYS.RUN_AGAIN, event)) {
        event.preventDefault();
        start(rerunLastUnit);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [canRunAgain]);

  let left: ReactNode;
  if (running) {
    left = (
      <button type="button" disabled className={`${button} bg-muted`} data-testid="status-running">
        <Loader2 className="animate-spin" aria-hidden />
        {t("status.running")}
      </button>
    );
  } else if (cleaningUp) {
    left = (
      <span className={`${button} text-muted-foreground`} data-testid="status-cleaning-up">
        <Loader2 className="animate-spin" aria-hidden />
        {t("status.cleaningUp")}
      </span>
    );
  } else if (mode === "edit") {
    const dependencyLabel = sequential ? t("mode.sequentialEditing") : t("mode.parallelEditing");
    left = (
      <>
        <button type="button" disabled className={`${button} bg-muted`} data-testid="edit-mode-indicator">
          {t("mode.edit")}
        </button>
        <Tip label={dependencyLabel}>
          <button
            type="button"
            className={iconButton}
            aria-label={dependencyLabel}
            data-testid="dependency-mode"
            data-mode={sequential ? "sequential" : "parallel"}
            onClick={() => useEditorSettingsStore.getState().setSheetOpen(true)}
          >
            {sequential ? <ListOrdered aria-hidden /> : <GitBranch aria-hidden />}
          </button>
        </Tip>
        <Tip label={t("tooltip.openProcedureEditor")} hotkey={HOTKEYS.EDIT_PROCEDURE}>
          <button
            type="button"
            className={iconButton}
            aria-label={t("tooltip.openProcedureEditor")}
            data-testid="open-procedure-editor"
            onClick={() => useSheetStore.getState().setProcedureOpen(true)}
          >
            <FileCode aria-hidden />
          </button>
        </Tip>
      </>
    );
  } else {
    left = (
      <Tip label={t("tooltips.editMode")}>
        <button type="button" className={`${button} hover:bg-accent`} data-testid="edit-mode-button" onClick={leaveRunMode}>
          <ArrowLeft aria-hidden />
          {t("mode.edit")}
        </button>
      </Tip>
    );
  }

  const stopOrKill = (kind: "stopping" | "killing") => {
    setPending(kind);
    void (kind === "stopping" ? stopRun() : killRun());
  };

  return (
    <div className="flex items-center justify-between gap-2" data-testid="control-bar" data-pending={pending ?? undefined}>
      <div className="flex items-center gap-1">{left}</div>
      {open && (
        <div className="flex items-center gap-1">
          {warnings > 0 && (
            <Tip
              label={
                <span className="flex flex-col">
                  <span>{t("tooltip.validationWarnings")}</span>
                  <span>{warnings === 1 ? t("tooltip.warningCount", { count: warnings }) : t("tooltip.warningCountPlural", { count: warnings })}</span>
                </span>
              }
            >
              <button
                type="button"
                className={`${iconButton} w-auto gap-1 px-2 text-amber-500`}
                data-testid="validation-warnings"
                onClick={() => useSheetStore.getState().setProcedureOpen(true)}
              >
                <AlertTriangle aria-hidden />
                <span className="text-xs">{warnings}</span>
              </button>
            </Tip>
          )}
          {busy ? (
            <>
              <Tip label={t("tooltips.stop")} hotkey={HOTKEYS.STOP}>
                <button type="button" className={`${button} border hover:bg-accent`} data-testid="stop-button" onClick={() => stopOrKill("stopping")}>
                  <Square aria-hidden />
                  {t("button.stop")}
                </button>
              </Tip>
              <Tip label={t("tooltips.kill")} hotkey={HOTKEYS.KILL}>
                <button
                  type="button"
                  className={`${button} bg-destructive text-white hover:bg-destructive/90`}
                  data-testid="kill-button"
                  onClick={() => stopOrKill("killing")}
                >
                  <Skull aria-hidden />
                  {t("button.kill")}
                </button>
              </Tip>
            </>
          ) : (
            <>
              {allComplete && (
                <Tip
                  label={autoIdentify ? t("tooltips.runAgainDisabledAutoIdentify") : t("tooltips.runAgain")}
                  hotkey={autoIdentify ? undefined : HOTKEYS.RUN_AGAIN}
                >
                  {/* A disabled button takes no pointer: the span keeps the tooltip. */}
                  <span tabIndex={autoIdentify ? 0 : -1}>
                    <button
                      type="button"
                      disabled={autoIdentify || blocked}
                      className={`${button} border hover:bg-accent`}
                      data-testid="run-again-button"
                      onClick={() => start(rerunLastUnit)}
                    >
                      <RotateCcw aria-hidden />
                      {t("button.runAgain")}
                    </button>
                  </span>
                </Tip>
              )}
              <Tip label={t("tooltips.run")} hotkey={HOTKEYS.RUN}>
                <button
                  type="button"
                  disabled={blocked}
                  className={`${button} bg-primary text-primary-foreground hover:bg-primary/90`}
                  data-testid="run-button"
                  onClick={() => start(runCurrentProcedure)}
                >
                  <Play aria-hidden />
                  {t("button.run")}
                </button>
              </Tip>
            </>
          )}
        </div>
      )}
    </div>
  );
}
