import { lazy, useEffect } from "react";
import { useEditorSettingsStore } from "../stores/editorSettingsStore";
import { useSheetStore } from "../stores/sheetStore";
import { useAuthStore } from "../stores/authStore";
import { WhenWanted } from "./WhenWanted";

// Each sheet's code is fetched when it is first wanted, so the first page
// load carries none of it.
const CodeEditorSheet = lazy(() => import("./codeEditor/CodeEditorSheet").then((m) => ({ default: m.CodeEditorSheet })));
const EditorSettingsSheet = lazy(() => import("./EditorSettingsSheet").then((m) => ({ default: m.EditorSettingsSheet })));
const ConnectAccountSheet = lazy(() => import("./account/ConnectAccountSheet").then((m) => ({ default: m.ConnectAccountSheet })));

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
      <WhenWanted wanted={codeEditor}>
        <CodeEditorSheet />
      </WhenWanted>
      <WhenWanted wanted={editorSettings}>
        <EditorSettingsSheet />
      </WhenWanted>
      <WhenWanted wanted={accountOpen || signingIn}>
        <ConnectAccountSheet />
      </WhenWanted>
    </>
  );
}
