// The choosing controls of an operator form: switch, radio buttons,
// drop-down, multi-select box, check list and slider.

import { useLayoutEffect, useRef, useState } from "react";
import { Checkbox, Popover, RadioGroup, Select, Slider, Switch } from "radix-ui";
import { Check, ChevronDown, X } from "lucide-react";
import { useTranslations } from "../../../i18n/I18nProvider";
import { decimalsOf, orderedBounds, readNumber, splitList, valuedOptions, withDecimals } from "../../../lib/prompts/values";
import { Frame, NoOptions, fieldClass, type RendererProps } from "./frame";

const noOptions = (p: RendererProps) => (p.component.options ?? []).length === 0;

export function SwitchRenderer({ component: c, value, onChange, disabled, error }: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const on = value === true || value === "true";
  const unset = value === "" || value === undefined || value === null;
  const options = c.options ?? [];
  const label = unset ? t("unset") : on ? (options[0]?.label ?? t("yes")) : (options[1]?.label ?? t("no"));
  return (
    <Frame component={c} error={error}>
      <div className="flex items-center gap-3">
        <Switch.Root
          checked={on}
          disabled={disabled}
          onCheckedChange={(checked) => onChange(checked)}
          aria-label={c.label || c.key}
          className="inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-transparent bg-input shadow-xs outline-none focus-visible:ring-2 focus-visible:ring-ring/40 disabled:cursor-not-allowed data-[state=checked]:bg-primary"
        >
          <Switch.Thumb className="block size-4 rounded-full bg-background shadow transition-transform data-[state=checked]:translate-x-4" />
        </Switch.Root>
        <span className={`text-sm ${unset ? "text-muted-foreground" : ""}`} data-testid="prompt-switch-label">
          {label}
        </span>
      </div>
    </Frame>
  );
}

export function RadioRenderer(p: RendererProps) {
  const { component: c, value, onChange, disabled, error } = p;
  return (
    <Frame component={c} error={error}>
      {noOptions(p) ? (
        <NoOptions />
      ) : (
        <RadioGroup.Root value={typeof value === "string" ? value : String(value ?? "")} onValueChange={onChange} disabled={disabled} className="flex flex-col gap-2" aria-label={c.label || c.key}>
          {(c.options ?? []).map((o, i) => (
            <label key={`${o.value}-${i}`} className="flex items-center gap-2 text-sm">
              <RadioGroup.Item
                value={o.value}
                className="flex size-4 items-center justify-center rounded-full border border-muted-foreground/60 shadow-xs outline-none focus-visible:ring-2 focus-visible:ring-ring/40 disabled:cursor-not-allowed data-[state=checked]:border-primary"
              >
                <RadioGroup.Indicator className="size-2 rounded-full bg-primary" />
              </RadioGroup.Item>
              {o.label}
            </label>
          ))}
        </RadioGroup.Root>
      )}
    </Frame>
  );
}

const popoverClass = "z-50 max-h-72 overflow-auto rounded-md border bg-popover p-1 text-popover-foreground shadow-md";
const optionClass =
  "relative flex w-full cursor-default select-none items-center gap-2 rounded-sm py-1.5 pl-2 pr-8 text-sm outline-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground hover:bg-accent";

export function SelectRenderer(p: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const { component: c, value, onChange, disabled, error } = p;
  return (
    <Frame component={c} error={error}>
      {noOptions(p) ? (
        <NoOptions />
      ) : (
        <Select.Root value={typeof value === "string" ? value : ""} onValueChange={onChange} disabled={disabled}>
          <Select.Trigger className={`${fieldClass} flex items-center justify-between data-[placeholder]:text-muted-foreground`} aria-label={c.label || c.key} aria-invalid={error ? true : undefined}>
            <Select.Value placeholder={c.placeholder || t("selectOption")} />
            <Select.Icon>
              <ChevronDown className="size-4 opacity-50" />
            </Select.Icon>
          </Select.Trigger>
          <Select.Portal>
            <Select.Content position="popper" sideOffset={4} className={`${popoverClass} min-w-[var(--radix-select-trigger-width)]`}>
              <Select.Viewport>
                {valuedOptions(c).map((o) => (
                  <Select.Item key={o.value} value={o.value} className={optionClass}>
                    <Select.ItemText>{o.label}</Select.ItemText>
                    <Select.ItemIndicator className="absolute right-2">
                      <Check className="size-4" />
                    </Select.ItemIndicator>
                  </Select.Item>
                ))}
              </Select.Viewport>
            </Select.Content>
          </Select.Portal>
        </Select.Root>
      )}
    </Frame>
  );
}

// How many of the tags fit in the closed box's one line; the others are
// counted by a "+N" tag beside it.
function useFittingTags(count: number, open: boolean) {
  const row = useRef<HTMLDivElement>(null);
  const [fit, setFit] = useState(count);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el || open) return;
    const measure = () => {
      const tags = Array.from(el.querySelectorAll<HTMLElement>("[data-tag]"));
      const n = tags.findIndex((tag) => tag.offsetLeft + tag.offsetWidth > el.clientWidth);
      setFit(n < 0 ? tags.length : n);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [count, open]);
  return { row, fit: open ? count : Math.min(fit, count) };
}

export function MultiselectRenderer(p: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const { component: c, value, onChange, disabled, error } = p;
  const [open, setOpen] = useState(false);
  const chosen = splitList(value);
  const options = valuedOptions(c);
  const labelOf = (v: string) => options.find((o) => o.value === v)?.label ?? v;
  const { row, fit } = useFittingTags(chosen.length, open);
  const toggle = (v: string) => onChange(chosen.includes(v) ? chosen.filter((x) => x !== v) : [...chosen, v]);
  if (noOptions(p)) {
    return (
      <Frame component={c} error={error}>
        <NoOptions />
      </Frame>
    );
  }
  return (
    <Frame component={c} error={error}>
      <Popover.Root open={open} onOpenChange={(o) => !disabled && setOpen(o)}>
        <Popover.Anchor asChild>
          <div
            className={`${fieldClass} flex h-auto min-h-9 items-center gap-1 py-1 ${disabled ? "cursor-not-allowed" : ""}`}
            aria-invalid={error ? true : undefined}
            data-testid="prompt-multiselect"
          >
            <div ref={row} className={`relative flex min-w-0 flex-1 gap-1 ${open ? "flex-wrap" : "overflow-hidden"}`}>
              {chosen.length === 0 && <span className="truncate text-muted-foreground">{c.placeholder || t("selectOptions")}</span>}
              {chosen.map((v, i) => (
                <span key={v} data-tag className={`inline-flex shrink-0 items-center gap-1 rounded-md bg-secondary px-1.5 py-0.5 text-xs ${i >= fit ? "invisible" : ""}`}>
                  {labelOf(v)}
                  {!disabled && (
                    <button type="button" aria-label={t("remove", { label: labelOf(v) })} className="opacity-60 hover:opacity-100" onClick={() => toggle(v)}>
                      <X className="size-3" />
                    </button>
                  )}
                </span>
              ))}
            </div>
            {fit < chosen.length && <span className="shrink-0 rounded-md bg-secondary px-1.5 py-0.5 text-xs" data-testid="prompt-more-tags">+{chosen.length - fit}</span>}
            <Popover.Trigger asChild disabled={disabled}>
              <button type="button" aria-label={c.label || c.key} className="shrink-0 opacity-50 hover:opacity-100 disabled:pointer-events-none">
                <ChevronDown className="size-4" />
              </button>
            </Popover.Trigger>
          </div>
        </Popover.Anchor>
        <Popover.Portal>
          <Popover.Content align="start" sideOffset={4} className={`${popoverClass} w-[var(--radix-popover-trigger-width)] min-w-48`} role="listbox" aria-multiselectable>
            {options.map((o) => (
              <button type="button" key={o.value} role="option" aria-selected={chosen.includes(o.value)} className={optionClass} onClick={() => toggle(o.value)}>
                {o.label}
                {chosen.includes(o.value) && <Check className="absolute right-2 size-4" />}
              </button>
            ))}
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </Frame>
  );
}

export function ChecklistRenderer(p: RendererProps) {
  const { component: c, value, onChange, disabled, error } = p;
  const chosen = splitList(value);
  return (
    <Frame component={c} error={error}>
      {noOptions(p) ? (
        <NoOptions />
      ) : (
        <div className="flex flex-col gap-2">
          {(c.options ?? []).map((o, i) => (
            <label key={`${o.value}-${i}`} className="flex items-center gap-2 text-sm">
              <Checkbox.Root
                checked={chosen.includes(o.value)}
                disabled={disabled}
                onCheckedChange={(checked) => onChange(checked === true ? [...chosen.filter((x) => x !== o.value), o.value] : chosen.filter((x) => x !== o.value))}
                className="flex size-4 shrink-0 items-center justify-center rounded-[4px] border border-muted-foreground/60 shadow-xs outline-none focus-visible:ring-2 focus-visible:ring-ring/40 disabled:cursor-not-allowed data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground"
              >
                <Checkbox.Indicator>
                  <Check className="size-3.5" />
                </Checkbox.Indicator>
              </Checkbox.Root>
              {o.label}
            </label>
          ))}
        </div>
      )}
    </Frame>
  );
}

export function SliderRenderer({ component: c, value, onChange, disabled, error }: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const [minGiven, maxGiven] = orderedBounds(c.min ?? 0, c.max ?? 100);
  const lo = minGiven!;
  const hi = maxGiven!;
  const step = typeof c.step === "number" && c.step > 0 ? c.step : 1;
  const d = decimalsOf(step);
  const current = readNumber(value);
  const position = Math.min(hi, Math.max(lo, current ?? lo));
  const empty = current === undefined;
  return (
    <Frame component={c} error={error}>
      <div className="flex items-center gap-3">
        <span className="text-xs text-muted-foreground">{withDecimals(lo, d)}</span>
        <Slider.Root
          className="relative flex h-5 flex-1 touch-none select-none items-center data-[disabled]:opacity-50"
          min={lo}
          max={hi}
          step={step}
          value={[empty ? lo : position]}
          disabled={disabled}
          onValueChange={([v]) => onChange(v)}
          aria-label={c.label || c.key}
        >
          <Slider.Track className="relative h-1.5 grow overflow-hidden rounded-full bg-muted">
            <Slider.Range className="absolute h-full bg-primary" />
          </Slider.Track>
          <Slider.Thumb className="block size-4 rounded-full border border-primary bg-background shadow-sm outline-none focus-visible:ring-2 focus-visible:ring-ring/40" />
        </Slider.Root>
        <span className="text-xs text-muted-foreground">{withDecimals(hi, d)}</span>
      </div>
      <div className={`text-center text-sm ${empty ? "text-muted-foreground" : "font-medium"}`} data-testid="prompt-slider-value">
        {empty ? t("unset") : withDecimals(position, d)}
      </div>
    </Frame>
  );
}
