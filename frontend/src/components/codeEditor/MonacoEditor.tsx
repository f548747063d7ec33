// One editor instance on one model; the sheet gives it the text, the
// language, the theme and, for the YAML, the findings as markers.

import { useEffect, useRef } from "react";
import type { ValidationDiagnostic as Diagnostic } from "../../bindings";
import { monaco } from "./monaco";
import { MARKER_OWNER, toMarkers } from "./setup";

export type MonacoEditorProps = {
  value: string;
  // Bumped by the owner whenever `value` is a newly read text; the editor's
  // own edits come back as `value` without it and are not set again.
  revision: number;
  language: string;
  readOnly: boolean;
  dark: boolean;
  diagnostics?: Diagnostic[] | null;
  onChange(text: string): void;
  // Control+S in the editor: the page's own chord ignores presses in text
  // fields, so the editor saves its text itself, the text it holds at the
  // press.
  onSave?: (text: string) => void;
};


const indentOf = (language: string) => (language === "python" || language === "json" ? 4 : 2);

export default function MonacoEditor({ value, revision, language, readOnly, dark, diagnostics, onChange, onSave }: MonacoEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editorRef = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  const changeRef = useRef(onChange);
  changeRef.current = onChange;
  const saveRef = useRef(onSave);
  saveRef.current = onSave;

  useEffect(() => {
    monaco.editor.setTheme(dark ? "zintrover-dark" : "zintrover-light");
    const model = monaco.editor.createModel(value, language);
    model.updateOptions({ tabSize: indentOf(language), indentSize: indentOf(language), insertSpaces: true });
    const editor = monaco.editor.create(host.current!, {
      model,
      minimap: { enabled: false },
      scrollBeyondLastLine: false,
      automaticLayout: true,
      readOnly,
      wordWrap: "off",
      renderLineHighlight: "line",
      occurrencesHighlight: "singleFile",
      detectIndentation: false,
      fixedOverflowWidgets: true,
    });
    editorRef.current = editor;
    const sub = model.onDidChangeContent(() => changeRef.current(model.getValue()));
    editor.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => saveRef.current?.(model.getValue()));
    return () => {
      sub.dispose();
      editor.dispose();
      model.dispose();
      editorRef.current = null;
    };
    // One instance per language; the rest follows below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [language]);

  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (model && model.getValue() !== value) model.setValue(value);
    // Only a new reading replaces the text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [revision]);

  useEffect(() => editorRef.current?.updateOptions({ readOnly }), [readOnly]);
  useEffect(() => monaco.editor.setTheme(dark ? "zintrover-dark" : "zintrover-light"), [dark]);

  useEffect(() => {
    const model = editorRef.current?.getModel();
    if (!model) return;
    const markers = diagnostics && diagnostics.length > 0 ? toMarkers(diagnostics) : [];
    monaco.editor.setModelMarkers(model, MARKER_OWNER, markers as monaco.editor.IMarkerData[]);
    // The markers in force, readable from outside (browser tests).
    host.current?.setAttribute("data-markers", markers.map((m) => `${m.severity}@${m.startLineNumber}:${m.startColumn}-${m.endLineNumber}:${m.endColumn}`).join(" "));
  }, [diagnostics, revision, language]);

  return <div ref={host} className="h-full w-full" data-testid="code-editor" data-language={language} data-readonly={readOnly} />;
}
