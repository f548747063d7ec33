// Which file the code editor sheet shows, worked out from the sheet flags:
// the first matching row wins (Python, YAML, report, TOML).

import type { ValidationDiagnostic } from "../../bindings";
import type { PythonEditorContext } from "../../stores/sheetStore";

export type EditorMode = "python" | "yaml" | "json" | "toml";

export type EditorSetup = {
  mode: EditorMode;
  // Mode and paths: a new key is a new file that has to be read first.
  key: string;
  titleKey: string;
  description: string | null;
  descriptionKey: string | null;
  language: EditorMode;
  canWrite: boolean;
  procedureFile: string | null;
  procedureDir: string | null;
  context: PythonEditorContext | null;
  path: string | null;
};

export type SetupInputs = {
  pythonEditorOpen: boolean;
  pythonEditorContext: PythonEditorContext | null;
  procedureOpen: boolean;
  reportJsonOpen: boolean;
  reportRunDir: string | null;
  tomlEditorOpen: boolean;
  tomlEditorPath: string | null;
  procedureFile: string | null;
  procedureDir: string | null;
};

export function anyEditorFlag(s: SetupInputs): boolean {
  return s.pythonEditorOpen || s.procedureOpen || s.reportJsonOpen || s.tomlEditorOpen;
}

export function resolveSetup(s: SetupInputs): EditorSetup | null {
  const base = { procedureFile: s.procedureFile, procedureDir: s.procedureDir, context: null, path: null, description: null, descriptionKey: null };
  if (s.pythonEditorOpen && s.pythonEditorContext && s.procedureFile && s.procedureDir) {
    const c = s.pythonEditorContext;
    return {
      ...base,
      mode: "python",
      key: `python\u0000${s.procedureFile}\u0000${c.type}\u0000${c.key}`,
      titleKey: c.type === "phase" ? "title.editPhase" : c.type === "plug" ? "title.editPlug" : "title.editPythonFile",
      description: c.key,
      language: "python",
      canWrite: true,
      context: c,
    };
  }
  if (s.procedureOpen && s.procedureFile) {
    return { ...base, mode: "yaml", key: `yaml\u0000${s.procedureFile}`, titleKey: "title.editProcedure", descriptionKey: "description.procedureYaml", language: "yaml", canWrite: true, path: s.procedureFile };
  }
  if (s.reportJsonOpen && s.reportRunDir && s.procedureDir) {
    return { ...base, mode: "json", key: `json\u0000${s.procedureDir}\u0000${s.reportRunDir}`, titleKey: "title.viewReport", descriptionKey: "description.reportJson", language: "json", canWrite: false, path: s.reportRunDir };
  }
  if (s.tomlEditorOpen && s.tomlEditorPath) {
    return { ...base, mode: "toml", key: `toml\u0000${s.tomlEditorPath}`, titleKey: "title.editToml", descriptionKey: "description.tomlFile", language: "toml", canWrite: true, path: s.tomlEditorPath };
  }
  return null;
}

// The last component of a path, split at "/" or "\".
export function baseName(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

// A report shown again with two spaces; text that is not JSON unchanged.
export function formatReport(text: string): string {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

export const MARKER_OWNER = "zintrover";

// The editor's marker severities (its MarkerSeverity numbers).
const SEVERITY: Record<string, number> = { Hint: 1, Info: 2, Warning: 4, Error: 8 };

export type Marker = {
  severity: number;
  startLineNumber: number;
  startColumn: number;
  endLineNumber: number;
  endColumn: number;
  message: string;
  code?: string;
  source?: string;
};

// One marker per finding, at its lines and columns (counted from 1). The
// front end's own error records carry line and column 0: they are placed
// at the start of the file.
export function toMarkers(diagnostics: readonly ValidationDiagnostic[]): Marker[] {
  return diagnostics.map((d) => ({
    severity: SEVERITY[d.severity] ?? SEVERITY.Error,
    startLineNumber: Math.max(1, d.start_line),
    startColumn: Math.max(1, d.start_column),
    endLineNumber: Math.max(1, d.end_line),
    endColumn: Math.max(1, d.end_column),
    message: d.message,
    code: d.code ?? undefined,
    source: d.source ?? undefined,
  }));
}
