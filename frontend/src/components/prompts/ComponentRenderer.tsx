// One operator-form component drawn by the renderer of its type.

import type { ComponentType as ReactComponent } from "react";
import type { ComponentType } from "../../bindings";
import type { RendererProps } from "./renderers/frame";
import { useTranslations } from "../../i18n/I18nProvider";
import { NumberInputRenderer, TextInputRenderer, TextareaRenderer } from "./renderers/fields";
import { ChecklistRenderer, MultiselectRenderer, RadioRenderer, SelectRenderer, SliderRenderer, SwitchRenderer } from "./renderers/choices";
import { ImageCardsRenderer, ImageRenderer } from "./renderers/images";
import { HorizonRenderer, ProgressRenderer, TextRenderer } from "./renderers/display";

export type { RendererProps } from "./renderers/frame";

export const RENDERERS: Record<ComponentType, ReactComponent<RendererProps>> = {
  text_input: TextInputRenderer,
  textarea: TextareaRenderer,
  number_input: NumberInputRenderer,
  slider: SliderRenderer,
  switch: SwitchRenderer,
  radio: RadioRenderer,
  select: SelectRenderer,
  multiselect: MultiselectRenderer,
  checklist: ChecklistRenderer,
  image_choice: ImageCardsRenderer,
  image_checklist: ImageCardsRenderer,
  text: TextRenderer,
  image: ImageRenderer,
  progress: ProgressRenderer,
  artificial_horizon: HorizonRenderer,
};

export function ComponentRenderer(props: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const Renderer = Object.hasOwn(RENDERERS, props.component.type) ? RENDERERS[props.component.type] : undefined;
  if (!Renderer) {
    return (
      <div className="text-sm text-destructive" data-testid="prompt-unknown">
        {t("unknownType", { type: String(props.component.type) })}
      </div>
    );
  }
  return <Renderer {...props} />;
}
