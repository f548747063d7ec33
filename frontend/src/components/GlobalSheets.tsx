import { lazy, Suspense, useEffect, useState, type ComponentType } from "react";
import { useEditorSettingsStore } from "../stores/editorSettingsStore";
import { useSheetStore } from "../stores/sheetStore";
import { useAuthStore } from "../stores/authStore";

// Each sheet's code is fetched when it is first wanted, so the first page
// load carries none of it; once mounted, a sheet stays mounted (it closes
// with its own animation and keeps its working state).
const CodeEditorSheet = lazy(() => import("./codeEditor/CodeEditorSheet").then((m) => ({ default: m.CodeEditorSheet })));
const EditorSettingsSheet = lazy(() => import("./EditorSettingsSheet").then((m) => ({ default: m.EditorSettingsSheet })));
const ConnectAccountSheet = lazy(() => import("./account/ConnectAccountSheet").then((m) => ({ default: m.ConnectAccountSheet })));

function WhenWanted({ wanted, sheet: Sheet }: { wanted: boolean; sheet: ComponentType }) {
  const [mounted, setMounted] = useState(false);
  useEffect(() => {
    if (wanted) setMounted(true);
  }, [wanted]);
  if (!mounted && !wanted) return null;
  return (
    <Suspense fallback={null}>
      <Sheet />
    </Suspense>
  );
}

// The sheets every page shares. Mounting loads the editor settings.
export function GlobalSheets() {
  useEffect(() => void useEditorSettingsStore.getState().loadSettings(), []);
  const codeEditor = useSheetStore((s) => s.pythonEditorOpen || s.procedureOpen || s.reportJsonOpen || s.tomlEditorOpen);
  const editorSettings = useEditorSettingsStore((s) => s.sheetOpen);
  // The account sheet also completes a sign-in made while it is closed.
  const accountOpen = useSheetStore((s) => s.connectAccountOpen);
  const signingIn = useAuthStore((s) => s.authState.status !== "idle");
  return (
    <>
      <WhenWanted wanted={codeEditor} sheet={CodeEditorSheet} />
      <WhenWanted wanted={editorSettings} sheet={EditorSettingsSheet} />
      <WhenWanted wanted={accountOpen || signingIn} sheet={ConnectAccountSheet} />
    </>
  );
}
