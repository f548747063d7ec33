// How a sheet writes its working copy back: merged into the configuration
// and saved at once, or on close.

import { useCallback, useEffect, useRef, useState } from "react";
import type { ProcedureDefinition } from "../../bindings";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureState, useProcedureStore } from "../../stores/procedure/procedureStore";

// The part of the configuration to replace, or null for no change.
export type MergeFn<W> = (working: W, config: ProcedureDefinition) => Partial<ProcedureDefinition> | null;

export function useSheetSave<W>(working: W | null, merge: MergeFn<W>, afterSave?: (working: W) => void) {
  const workingRef = useRef(working);
  workingRef.current = working;
  const mergeRef = useRef(merge);
  mergeRef.current = merge;
  const afterSaveRef = useRef(afterSave);
  afterSaveRef.current = afterSave;

  const syncAndSave = useCallback(() => {
    const current = workingRef.current;
    const entry = selectCurrentProcedureState(useProcedureStore.getState());
    if (current === null || !entry?.config) return;
    // A key field holding an invalid text keeps the focus; nothing is written
    // until it is mended (the focus moving about must not save it meanwhile).
    if (typeof document !== "undefined" && document.querySelector('[data-key-input][aria-invalid="true"]')) return;
    const editor = useEditorStore.getState();
    editor.updateProcedureConfig((config) => {
      const part = mergeRef.current(current, config);
      return part ? { ...config, ...part } : config;
    });
    void editor.saveProcedure(entry.procedure_file);
    afterSaveRef.current?.(current);
  }, []);

  // A save after the next rendering, so that it sees the change just made;
  // several requests in one step give one save.
  const [requests, setRequests] = useState(0);
  const deferredSave = useCallback(() => setRequests((n) => n + 1), []);
  useEffect(() => {
    if (requests > 0) syncAndSave();
  }, [requests, syncAndSave]);

  const createOpenChangeHandler = useCallback(
    (onOpenChange: (open: boolean) => void) => (open: boolean) => {
      if (!open) syncAndSave();
      onOpenChange(open);
    },
    [syncAndSave],
  );

  return { syncAndSave, deferredSave, createOpenChangeHandler };
}

// A working copy taken each time `open` turns true; kept while open.
export function useWorkingCopy<W>(open: boolean, take: () => W | null): [W | null, (update: W | ((w: W) => W)) => void, (w: W | null) => void] {
  const [working, setWorking] = useState<W | null>(null);
  const wasOpen = useRef(false);
  const takeRef = useRef(take);
  takeRef.current = take;
  if (open && !wasOpen.current) {
    wasOpen.current = true;
    // Taken during rendering so that the first frame already shows it.
    const copy = takeRef.current();
    setWorking(copy === null ? null : structuredClone(copy));
  } else if (!open && wasOpen.current) {
    wasOpen.current = false;
  }
  const update = useCallback((u: W | ((w: W) => W)) => {
    setWorking((w) => (w === null ? w : typeof u === "function" ? (u as (w: W) => W)(w) : u));
  }, []);
  return [working, update, setWorking];
}
