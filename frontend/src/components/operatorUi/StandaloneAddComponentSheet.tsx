// The add-component sheet opened from a phase row's empty operator panel:
// adds to the selected phase and then opens the phase sheet on it.

import { useSheetStore } from "../../stores/sheetStore";
import { useEditorStore } from "../../stores/procedure/editorStore";
import { AddUiComponentSheet } from "./AddUiComponentSheet";
import { newStandaloneComponent } from "./componentTypes";
import { getSelectedPhase } from "../../stores/flows/procedure";

export function StandaloneAddComponentSheet() {
  const open = useSheetStore((s) => s.operatorUiOpen);
  const setOpen = useSheetStore((s) => s.setOperatorUiOpen);
  return (
    <AddUiComponentSheet
      open={open}
      onOpenChange={(o) => setOpen(o)}
      onAdd={(type) => {
        const editor = useEditorStore.getState();
        const phase = getSelectedPhase();
        if (!phase) return;
        const components = phase.ui?.components ?? [];
        const component = newStandaloneComponent(type, components);
        editor.updatePhase(phase.key, { ui: { ...(phase.ui ?? {}), components: [...components, component] } });
        setOpen(false);
        useSheetStore.getState().setPhaseConfigOpen(true, null, component.key);
      }}
    />
  );
}
