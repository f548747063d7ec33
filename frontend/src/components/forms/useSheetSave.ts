// How a sheet writes its working copy back: merged into the configuration
// and saved at once, or on close. A working copy that holds what it held
// when the sheet opened (or when it was last written) writes nothing: an
// unchanged file keeps its comments and its layout.

import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { ProcedureDefinition } from "../../bindings";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { selectCurrentProcedureState, useProcedureStore } from "../../stores/procedure/procedureStore";
import { sameCopy } from "./workingCopy";
import { saveProcedure } from "../../stores/flows/save";

// The part of the configuration to replace, or null for no change.
export type MergeFn<W> = (working: W, config: ProcedureDefinition) => Partial<ProcedureDefinition> | null;

export type SaveOptions<W> = {
  // The working copy as taken or last written (from useWorkingCopy).
  baseline: RefObject<W | null>;
  // What of the working copy the file holds (default: all of it), for a
  // copy that also keeps the sheet's own display state.
  written?: (working: W) => unknown;
};

export function useSheetSave<W>(working: W | null, merge: MergeFn<W>, options: SaveOptions<W>, afterSave?: (working: W) => void) {
  const workingRef = useRef(working);
  workingRef.current = working;
  const mergeRef = useRef(merge);
  mergeRef.current = merge;
  const afterSaveRef = useRef(afterSave);
  afterSaveRef.current = afterSave;
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const syncAndSave = useCallback(() => {
    const current = workingRef.current;
    const entry = selectCurrentProcedureState(useProcedureStore.getState());
    if (current === null || !entry?.config) return;
    // A key field holding an invalid text keeps the focus; nothing is written
    // until it is mended (the focus moving about must not save it meanwhile).
    if (typeof document !== "undefined" && document.querySelector('[data-key-input][aria-invalid="true"]')) return;
    const { baseline, written = (w: W) => w } = optionsRef.current;
    if (baseline.current !== null && sameCopy(written(current), written(baseline.current))) return;
    baseline.current = structuredClone(current);
    const editor = useEditorStore.getState();
    editor.updateProcedureConfig((config) => {
      const part = mergeRef.current(current, config);
      return part ? { ...config, ...part } : config;
    });
    void saveProcedure(entry.procedure_file);
    afterSaveRef.current?.(current);
  }, []);

  // A save after the next rendering, so that it sees the change just made;
  // several requests in one step give one save. A pending one still runs
  // when the sheet closes (the close saves at once).
  const [requests, setRequests] = useState(0);
  const deferredSave = useCallback(() => setRequests((n) => n + 1), []);
  useEffect(() => {
    if (requests === 0) return;
    // After the paint: the change shows first, the store update follows.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(syncAndSave, 0)));
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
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

// A working copy taken each time `open` turns true; kept while open. The
// baseline is the copy as taken (or as given to `replace`): a sheet writes
// only when its working copy differs from it, and moves it on when it does.
export function useWorkingCopy<W>(
  open: boolean,
  take: () => W | null,
): [W | null, (update: W | ((w: W) => W)) => void, (w: W | null) => void, RefObject<W | null>] {
  const [working, setWorking] = useState<W | null>(null);
  const baseline = useRef<W | null>(null);
  const wasOpen = useRef(false);
  const takeRef = useRef(take);
  takeRef.current = take;
  const replace = useCallback((w: W | null) => {
    baseline.current = w === null ? null : structuredClone(w);
    setWorking(w === null ? null : structuredClone(w));
  }, []);
  if (open && !wasOpen.current) {
    wasOpen.current = true;
    // Taken during rendering so that the first frame already shows it.
    replace(takeRef.current());
  } else if (!open && wasOpen.current) {
    wasOpen.current = false;
  }
  const update = useCallback((u: W | ((w: W) => W)) => {
    setWorking((w) => (w === null ? w : typeof u === "function" ? (u as (w: W) => W)(w) : u));
  }, []);
  return [working, update, replace, baseline];
}
