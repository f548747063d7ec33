import { describe, expect, it } from "vitest";
import { baseName, formatReport, resolveSetup, toMarkers, type SetupInputs } from "./setup";

const closed: SetupInputs = {
  pythonEditorOpen: false,
  pythonEditorContext: null,
  procedureOpen: false,
  reportJsonOpen: false,
  reportRunDir: null,
  tomlEditorOpen: false,
  tomlEditorPath: null,
  procedureFile: "/p/procedure.yaml",
  procedureDir: "/p",
};

describe("the editor's set-up", () => {
  it("takes the first matching row: Python, YAML, report, TOML", () => {
    const all = { ...closed, pythonEditorOpen: true, pythonEditorContext: { type: "plug" as const, key: "psu" }, procedureOpen: true, reportJsonOpen: true, reportRunDir: "r1", tomlEditorOpen: true, tomlEditorPath: "/p/pyproject.toml" };
    expect(resolveSetup(all)).toMatchObject({ mode: "python", titleKey: "title.editPlug", description: "psu", canWrite: true });
    expect(resolveSetup({ ...all, pythonEditorOpen: false })).toMatchObject({ mode: "yaml", titleKey: "title.editProcedure", descriptionKey: "description.procedureYaml" });
    expect(resolveSetup({ ...all, pythonEditorOpen: false, procedureOpen: false })).toMatchObject({ mode: "json", canWrite: false, titleKey: "title.viewReport" });
    expect(resolveSetup({ ...closed, tomlEditorOpen: true, tomlEditorPath: "/p/pyproject.toml" })).toMatchObject({ mode: "toml", language: "toml", canWrite: true });
    expect(resolveSetup(closed)).toBeNull();
    // A flag without what it needs matches nothing.
    expect(resolveSetup({ ...closed, pythonEditorOpen: true })).toBeNull();
    expect(resolveSetup({ ...closed, procedureOpen: true, procedureFile: null })).toBeNull();
    expect(resolveSetup({ ...closed, reportJsonOpen: true, reportRunDir: "r1", procedureDir: null })).toBeNull();
  });

  it("keys the set-up by mode and paths, so a replaced one is read again", () => {
    const phase = resolveSetup({ ...closed, pythonEditorOpen: true, pythonEditorContext: { type: "phase", key: "a" } })!;
    const other = resolveSetup({ ...closed, pythonEditorOpen: true, pythonEditorContext: { type: "phase", key: "b" } })!;
    const yaml = resolveSetup({ ...closed, procedureOpen: true })!;
    const elsewhere = resolveSetup({ ...closed, procedureOpen: true, procedureFile: "/q/procedure.yaml" })!;
    expect(new Set([phase.key, other.key, yaml.key, elsewhere.key]).size).toBe(4);
    expect(phase.titleKey).toBe("title.editPhase");
  });
});

describe("texts", () => {
  it("shows a report with two spaces and other text unchanged", () => {
    expect(formatReport('{"a":[1,{"b":2}]}')).toBe('{\n  "a": [\n    1,\n    {\n      "b": 2\n    }\n  ]\n}');
    expect(formatReport("not json {")).toBe("not json {");
    expect(formatReport("")).toBe("");
  });

  it("names a file by its last component", () => {
    expect(baseName("/p/phases/power.py")).toBe("power.py");
    expect(baseName("C:\\p\\phases\\power.py")).toBe("power.py");
    expect(baseName("power.py")).toBe("power.py");
  });
});

describe("markers", () => {
  const d = (severity: string, l1: number, c1: number, l2: number, c2: number) => ({ severity, code: "x", message: "m", start_line: l1, start_column: c1, end_line: l2, end_column: c2, source: "zintrover", related_info: [] }) as never;
  it("map the four severities and keep the positions; line or column 0 goes to 1", () => {
    expect(toMarkers([d("Error", 3, 5, 3, 12), d("Warning", 1, 1, 1, 2), d("Info", 2, 1, 2, 1), d("Hint", 4, 1, 4, 1)]).map((m) => [m.severity, m.startLineNumber, m.startColumn, m.endLineNumber, m.endColumn])).toEqual([
      [8, 3, 5, 3, 12],
      [4, 1, 1, 1, 2],
      [2, 2, 1, 2, 1],
      [1, 4, 1, 4, 1],
    ]);
    expect(toMarkers([d("Error", 0, 0, 0, 0)])[0]).toMatchObject({ startLineNumber: 1, startColumn: 1, endLineNumber: 1, endColumn: 1, message: "m", code: "x", source: "zintrover" });
    expect(toMarkers([])).toEqual([]);
  });
});
