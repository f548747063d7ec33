// The operator section of an open phase row in edit mode: the declared
// components as a disabled preview, each opening the phase sheet on itself,
// and the way to add one (an empty state when there is none yet).

import { useMemo } from "react";
import { Tooltip } from "radix-ui";
import { LayoutPanelTop, Plus } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import type { UiPhase } from "../../stores/procedure/phases";
import { useRuntimeStore } from "../../stores/runtimeStore";
import { useSheetStore } from "../../stores/sheetStore";
import { buttonClass } from "../forms/controls";
import { Section } from "../run/Section";
import { usePreparedComponents } from "./ActiveRequestForm";
import { ComponentRenderer } from "./ComponentRenderer";
import { declaredComponents, shownValue } from "../../lib/prompts/values";

function addComponent(phaseKey: string) {
  useRuntimeStore.getState().select("phase", phaseKey);
  useSheetStore.getState().setOperatorUiOpen(true);
}

// The phase sheet, opened on one component.
function openOn(phaseKey: string, componentKey: string) {
  useRuntimeStore.getState().select("phase", phaseKey);
  useSheetStore.getState().setPhaseConfigOpen(true, null, componentKey);
}

export function OperatorEditSection({ phase }: { phase: UiPhase }) {
  const tSection = useTranslations("OperatorUISection");
  const tEmpty = useTranslations("StudioPage.components.noOperatorUI");
  const declared = useMemo(() => declaredComponents(phase), [phase]);
  const components = usePreparedComponents(declared);
  const add = (
    <button type="button" className={buttonClass} onClick={() => addComponent(phase.key)} data-testid="operator-add-component">
      <Plus aria-hidden />
      {tEmpty("addButton")}
    </button>
  );
  if (components.length === 0) {
    return (
      <div className="mx-4 my-3 flex flex-col items-center gap-2 rounded-md border border-dashed p-6 text-center" data-testid="operator-empty">
        <LayoutPanelTop className="size-6 text-muted-foreground" aria-hidden />
        <div className="text-sm font-medium">{tEmpty("title")}</div>
        <div className="text-xs text-muted-foreground">{tEmpty("description")}</div>
        {add}
      </div>
    );
  }
  return (
    <Tooltip.Provider delayDuration={0}>
      <div className="border-t px-4 py-3">
        <Section title={tSection("title")} icon={<LayoutPanelTop aria-hidden />} testId="operator-section">
          <div className="flex flex-col gap-2">
            {components.map((c, i) => (
              <div
                key={`${c.key}-${i}`}
                role="button"
                tabIndex={0}
                aria-label={c.label || c.key}
                className="cursor-pointer rounded-md p-2 hover:bg-accent/50 focus-visible:outline-2"
                data-testid="operator-preview-item"
                onClick={() => openOn(phase.key, c.key)}
                onKeyDown={(e) => {
                  if (e.key !== "Enter" && e.key !== " ") return;
                  e.preventDefault();
                  openOn(phase.key, c.key);
                }}
              >
                <div className="pointer-events-none opacity-50" inert>
                  <ComponentRenderer component={c} value={shownValue(c, undefined)} onChange={() => {}} disabled error={null} />
                </div>
              </div>
            ))}
            <div>{add}</div>
          </div>
        </Section>
      </div>
    </Tooltip.Provider>
  );
}
