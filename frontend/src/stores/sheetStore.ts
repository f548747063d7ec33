// Which side sheet is open: one store for the whole application.

import { create } from "zustand";

export type PythonEditorContext = { type: "phase"; key: string } | { type: "plug"; key: string };

type SheetState = {
  phaseConfigOpen: boolean;
  phaseConfigFocusMeasurement: string | null;
  phaseConfigFocusComponent: string | null;
  operatorUiOpen: boolean;
  operatorUiFocusComponent: string | null;
  procedureConfigOpen: boolean;
  procedureConfigFocusField: string | null;
  plugConfigOpen: boolean;
  executionConfigOpen: boolean;
  unitConfigOpen: boolean;
  connectAccountOpen: boolean;
  reportsOpen: boolean;
  procedureOpen: boolean;
  pythonEditorOpen: boolean;
  pythonEditorContext: PythonEditorContext | null;
  reportJsonOpen: boolean;
  reportRunDir: string | null;
  tomlEditorOpen: boolean;
  tomlEditorPath: string | null;
  executionBarHeight: number;
  setPhaseConfigOpen(open: boolean, focusMeasurement?: string | null, focusComponent?: string | null): void;
  setOperatorUiOpen(open: boolean, focusComponent?: string | null): void;
  setProcedureConfigOpen(open: boolean, focusField?: string | null): void;
  setPlugConfigOpen(open: boolean): void;
  setExecutionConfigOpen(open: boolean): void;
  setUnitConfigOpen(open: boolean): void;
  setConnectAccountOpen(open: boolean): void;
  setReportsOpen(open: boolean): void;
  setProcedureOpen(open: boolean): void;
  setPythonEditorOpen(open: boolean): void;
  openPythonEditorForPhase(key: string): void;
  openPythonEditorForPlug(key: string): void;
  setReportJsonOpen(open: boolean, runDir?: string): void;
  setTomlEditorOpen(open: boolean, path?: string): void;
  setExecutionBarHeight(pixels: number): void;
};

export const useSheetStore = create<SheetState>()((set) => ({
  phaseConfigOpen: false,
  phaseConfigFocusMeasurement: null,
  phaseConfigFocusComponent: null,
  operatorUiOpen: false,
  operatorUiFocusComponent: null,
  procedureConfigOpen: false,
  procedureConfigFocusField: null,
  plugConfigOpen: false,
  executionConfigOpen: false,
  unitConfigOpen: false,
  connectAccountOpen: false,
  reportsOpen: false,
  procedureOpen: false,
  pythonEditorOpen: false,
  pythonEditorContext: null,
  reportJsonOpen: false,
  reportRunDir: null,
  tomlEditorOpen: false,
  tomlEditorPath: null,
  executionBarHeight: 0,
  setPhaseConfigOpen: (open, focusMeasurement, focusComponent) =>
    set({ phaseConfigOpen: open, phaseConfigFocusMeasurement: focusMeasurement ?? null, phaseConfigFocusComponent: focusComponent ?? null }),
  setOperatorUiOpen: (open, focusComponent) => set({ operatorUiOpen: open, operatorUiFocusComponent: focusComponent ?? null }),
  setProcedureConfigOpen: (open, focusField) => set({ procedureConfigOpen: open, procedureConfigFocusField: focusField ?? null }),
  setPlugConfigOpen: (open) => set({ plugConfigOpen: open }),
  setExecutionConfigOpen: (open) => set({ executionConfigOpen: open }),
  setUnitConfigOpen: (open) => set({ unitConfigOpen: open }),
  setConnectAccountOpen: (open) => set({ connectAccountOpen: open }),
  setReportsOpen: (open) => set({ reportsOpen: open }),
  setProcedureOpen: (open) => set({ procedureOpen: open }),
  setPythonEditorOpen: (open) => set({ pythonEditorOpen: open }),
  openPythonEditorForPhase: (key) => set({ pythonEditorContext: { type: "phase", key }, pythonEditorOpen: true }),
  openPythonEditorForPlug: (key) => set({ pythonEditorContext: { type: "plug", key }, pythonEditorOpen: true }),
  setReportJsonOpen: (open, runDir) => set((s) => ({ reportJsonOpen: open, reportRunDir: runDir ?? s.reportRunDir })),
  setTomlEditorOpen: (open, path) => set((s) => ({ tomlEditorOpen: open, tomlEditorPath: path ?? s.tomlEditorPath })),
  setExecutionBarHeight: (pixels) => set({ executionBarHeight: pixels }),
}));
