import { lazy, Suspense, useEffect, useState } from "react";
import { useEditorSettingsStore } from "../stores/editorSettingsStore";
import { useSheetStore } from "../stores/sheetStore";
import { EditorSettingsSheet } from "./EditorSettingsSheet";
import { ConnectAccountSheet } from "./account/ConnectAccountSheet";

// The code editor sheet and the editor behind it are fetched at the first
// opening, so the first page load carries none of it.
const CodeEditorSheet = lazy(() => import("./codeEditor/CodeEditorSheet").then((m) => ({ default: m.CodeEditorSheet })));

function LazyCodeEditorSheet() {
  const wanted = useSheetStore((s) => s.pythonEditorOpen || s.procedureOpen || s.reportJsonOpen || s.tomlEditorOpen);
  const [mounted, setMounted] = useState(false);
  useEffect(() => {
    if (wanted) setMounted(true);
  }, [wanted]);
  if (!mounted && !wanted) return null;
  return (
    <Suspense fallback={null}>
      <CodeEditorSheet />
    </Suspense>
  );
}

// The sheets every page shares. Mounting loads the editor settings.
export function GlobalSheets() {
  useEffect(() => void useEditorSettingsStore.getState().loadSettings(), []);
  return (
    <>
      <LazyCodeEditorSheet />
      <EditorSettingsSheet />
      <ConnectAccountSheet />
    </>
  );
}
