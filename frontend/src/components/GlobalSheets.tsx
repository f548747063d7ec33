import { useEffect } from "react";
import { useEditorSettingsStore } from "../stores/editorSettingsStore";

// The sheets every page shares; they arrive with the code editor. Mounting
// loads the editor settings.
export function GlobalSheets() {
  useEffect(() => void useEditorSettingsStore.getState().loadSettings(), []);
  return null;
}
