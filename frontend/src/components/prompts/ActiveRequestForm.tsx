// The form of one operator request: its components with the values they
// show, each checked when it changes, and "Continue", which checks them all
// and answers, or the note that the phase continues by itself.

import { memo, useCallback, useMemo, useRef } from "react";
import type { z } from "zod";
import { useTranslations } from "../../i18n/I18nProvider";
import { errorToast } from "../../lib/errorToast";
import { selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useRuntimeStore, type UiRequest } from "../../stores/runtimeStore";
import { resolveImageSrc } from "../operatorUi/componentTypes";
import { buttonClass } from "../forms/controls";
import { ComponentRenderer } from "./ComponentRenderer";
import { buildRules, check } from "./rules";
import { isDisplayOnly, shownValue, type FormComponent } from "../../lib/prompts/values";

export type FormErrors = Record<string, string>;

// Image sources the web view can load: the image of an "image" component
// and the images of the options of image choices.
export function prepareImages(components: FormComponent[], dir: string): FormComponent[] {
  return components.map((c) => {
    if (c.type === "image") {
      try {
        const source = typeof c.value === "string" && c.value !== "" ? c.value : c.default_value;
        if (typeof source !== "string" || source === "") return c;
        return { ...c, value: resolveImageSrc(source, dir) ?? "" };
      } catch (error) {
        console.error("Failed to convert image path:", error);
        return c;
      }
    }
    if ((c.type === "image_choice" || c.type === "image_checklist") && Array.isArray(c.options)) {
      try {
        return { ...c, options: c.options.map((o) => ({ ...o, image: o.image ? resolveImageSrc(o.image, dir) : null })) };
      } catch (error) {
        console.error("Failed to convert option image paths:", error);
        return c;
      }
    }
    return c;
  });
}

export function usePreparedComponents(components: FormComponent[]): FormComponent[] {
  const dir = useProcedureStore(selectCurrentProcedureDir) ?? "";
  return useMemo(() => prepareImages(components, dir), [components, dir]);
}

type RowProps = {
  requestId: string;
  component: FormComponent;
  rule: z.ZodType | undefined;
  error: string | null;
  onError(key: string, error: string | null): void;
};

// One component of an active form; it follows only its own entered value,
// so a keystroke draws this row alone.
const PromptRow = memo(function PromptRow({ requestId, component, rule, error, onError }: RowProps) {
  const entered = useRuntimeStore((s) => s.execution.uiInputs[requestId]?.[component.key]);
  const value = useMemo(() => shownValue(component, entered === undefined ? undefined : { [component.key]: entered }), [component, entered]);
  const onChange = useCallback(
    (next: unknown) => {
      useRuntimeStore.getState().updateUIInput(requestId, component.key, next);
      onError(component.key, check(rule, next));
    },
    [requestId, component.key, rule, onError],
  );
  return <ComponentRenderer component={component} value={value} onChange={onChange} disabled={false} error={error} />;
});

export function ActiveRequestForm({ request, errors, onErrors }: { request: UiRequest; errors: FormErrors; onErrors(change: (errors: FormErrors) => FormErrors): void }) {
  const t = useTranslations("StudioPage.components.activeRequestForm");
  const components = usePreparedComponents(request.data.components);
  const rules = useMemo(() => buildRules(components), [components]);
  const button = useRef<HTMLButtonElement>(null);
  const id = request.request_id;

  const onError = useCallback(
    (key: string, error: string | null) =>
      onErrors((all) => {
        if ((all[key] ?? null) === error) return all;
        const next = { ...all };
        if (error === null) delete next[key];
        else next[key] = error;
        return next;
      }),
    [onErrors],
  );

  const onContinue = () => {
    const entered = useRuntimeStore.getState().execution.uiInputs[id];
    const found: FormErrors = {};
    for (const c of components) {
      if (isDisplayOnly(c)) continue;
      const error = check(rules.get(c.key), shownValue(c, entered));
      if (error !== null) found[c.key] = error;
    }
    onErrors(() => found);
    if (Object.keys(found).length > 0) {
      errorToast(t("validation.fixErrorsBeforeContinuing"));
      button.current?.animate(
        [0, -8, 8, -6, 6, -3, 3, 0].map((x) => ({ transform: `translateX(${x}px)` })),
        { duration: 500, easing: "ease-in-out" },
      );
      return;
    }
    void useRuntimeStore.getState().submitUIRequest(id);
  };

  return (
    <div className="flex flex-col gap-4" data-testid="prompt-form" data-request-id={id}>
      {components.map((c, i) => (
        <PromptRow key={`${c.key}-${i}`} requestId={id} component={c} rule={rules.get(c.key)} error={errors[c.key] ?? null} onError={onError} />
      ))}
      <div className="flex justify-end">
        {request.requires_input ? (
          <button ref={button} type="button" className={`${buttonClass} bg-primary text-primary-foreground hover:bg-primary/90 hover:text-primary-foreground`} onClick={onContinue} data-testid="prompt-continue">
            {t("button.continue")}
          </button>
        ) : (
          <div className="flex items-center gap-2 text-sm text-muted-foreground" data-testid="prompt-auto-continue">
            <span className="size-2 animate-pulse rounded-full bg-blue-500" aria-hidden />
            {t("status.autoContinuing")}
          </div>
        )}
      </div>
    </div>
  );
}

// The declared components of a phase, disabled, with their default values.
export function PromptPreview({ components }: { components: FormComponent[] }) {
  const prepared = usePreparedComponents(components);
  return (
    <div className="pointer-events-none flex flex-col gap-4 opacity-50" data-testid="prompt-preview" aria-disabled>
      {prepared.map((c, i) => (
        <ComponentRenderer key={`${c.key}-${i}`} component={c} value={shownValue(c, undefined)} onChange={() => {}} disabled error={null} />
      ))}
    </div>
  );
}
