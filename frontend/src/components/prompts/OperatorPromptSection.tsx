// The operator section of a phase row in run mode: the active form of the
// phase's request (one tab per slot when several slots ask at once); for a
// finished attempt (`answeredJob`, its job id) the form as the operator
// answered it; else the phase's declared components as a disabled preview.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Tooltip } from "radix-ui";
import { LayoutPanelTop } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { useTranslations } from "../../i18n/I18nProvider";
import type { UiPhase } from "../../stores/procedure/phases";
import { useRuntimeStore, type UiRequest } from "../../stores/runtimeStore";
import { Section } from "../run/Section";
import { ActiveRequestForm, PromptPreview, type FormErrors } from "./ActiveRequestForm";
import { PromptAnswer } from "./PromptAnswer";
import { declaredComponents } from "../../lib/prompts/values";

// The first field the keyboard goes to when the row opens.
const FOCUS_TARGETS = 'input[type="text"]:not(:disabled), textarea:not(:disabled), [role="radio"]:not(:disabled)';
export const FOCUS_DELAY_MS = 350;

function SectionBlock({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Section title={title} icon={<LayoutPanelTop aria-hidden />} testId="operator-section">
      {children}
    </Section>
  );
}

export function OperatorPromptSection({ phaseKey, phase, slot, answeredJob }: { phaseKey: string; phase: UiPhase; slot?: string; answeredJob?: string }) {
  const tSection = useTranslations("OperatorUISection");
  const tForm = useTranslations("StudioPage.components.activeRequestForm");
  const requests = useRuntimeStore(useShallow((s) => s.execution.uiRequests.filter((r) => r.phase_key === phaseKey)));
  const serials = useRuntimeStore(useShallow((s) => Object.fromEntries(Object.entries(s.execution.unitInputs).map(([k, u]) => [k, u.serial_number]))));
  const [errors, setErrors] = useState<Record<string, FormErrors>>({});
  const [chosenSlot, setChosenSlot] = useState<string | undefined>(undefined);
  const body = useRef<HTMLDivElement>(null);
  const declared = useMemo(() => declaredComponents(phase), [phase]);

  const hasRequests = requests.length > 0;
  useEffect(() => {
    if (!hasRequests) return;
    const timer = setTimeout(() => body.current?.querySelector<HTMLElement>(FOCUS_TARGETS)?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [hasRequests]);

  const errorsOf = useCallback(
    (id: string) => (change: (e: FormErrors) => FormErrors) =>
      setErrors((all) => {
        const next = change(all[id] ?? {});
        return next === all[id] ? all : { ...all, [id]: next };
      }),
    [],
  );
  // One setter per request, so that the form's rows keep theirs.
  const setters = useRef(new Map<string, (change: (e: FormErrors) => FormErrors) => void>());
  const onErrorsFor = (id: string) => {
    let f = setters.current.get(id);
    if (!f) setters.current.set(id, (f = errorsOf(id)));
    return f;
  };
  const form = (request: UiRequest) => <ActiveRequestForm key={request.request_id} request={request} errors={errors[request.request_id] ?? {}} onErrors={onErrorsFor(request.request_id)} />;

  let content: ReactNode;
  if (slot !== undefined || !hasRequests) {
    const request = slot !== undefined ? requests.find((r) => r.slot_id === slot) : undefined;
    if (!request) {
      if (declared.length === 0) return null;
      return (
        <Tooltip.Provider delayDuration={0}>
          <SectionBlock title={tSection("title")}>
            {answeredJob !== undefined ? <PromptAnswer jobId={answeredJob} declared={declared} /> : <PromptPreview components={declared} />}
          </SectionBlock>
        </Tooltip.Provider>
      );
    }
    content = <SectionBlock title={tForm("title")}>{form(request)}</SectionBlock>;
  } else {
    const slots = [...new Set(requests.map((r) => r.slot_id))];
    if (slots.length === 1) {
      content = <SectionBlock title={tForm("title")}>{form(requests[0]!)}</SectionBlock>;
    } else {
      const asking = slots.filter((s): s is string => s !== undefined);
      const active = chosenSlot !== undefined && asking.includes(chosenSlot) ? chosenSlot : asking[0]!;
      const request = requests.find((r) => r.slot_id === active)!;
      content = (
        <div className="flex flex-col gap-3">
          <div role="tablist" className="inline-flex w-fit gap-1 rounded-md bg-muted p-1" data-testid="prompt-slot-tabs">
            {asking.map((s) => (
              <button
                key={s}
                type="button"
                role="tab"
                aria-selected={s === active}
                className="rounded-sm px-3 py-1 text-sm text-muted-foreground data-[active=true]:bg-background data-[active=true]:text-foreground data-[active=true]:shadow-sm"
                data-active={s === active}
                data-testid={`prompt-slot-tab-${s}`}
                onClick={() => setChosenSlot(s)}
              >
                {serials[s] ? `${s} - ${serials[s]}` : s}
              </button>
            ))}
          </div>
          <div role="tabpanel">{form(request)}</div>
        </div>
      );
    }
  }
  return (
    <Tooltip.Provider delayDuration={0}>
      <div ref={body}>{content}</div>
    </Tooltip.Provider>
  );
}
