import { useRef, useState } from "react";
import { useTranslations } from "../../i18n/I18nProvider";
import { formatNumber } from "./values";

// A number in its compact form; a shortened one carries "…" and shows the
// full number 100 ms after the pointer enters it. The hint is drawn only
// while shown: a table holds hundreds of these.
export function NumberDisplay({ value, digits = 4 }: { value: number; digits?: number }) {
  const t = useTranslations("StudioPage.components.numberDisplay");
  const { text, cut } = formatNumber(value, digits);
  const [hint, setHint] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  if (!cut) return <span data-testid="number">{text}</span>;
  const show = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setHint(true), 100);
  };
  const hide = () => {
    clearTimeout(timer.current);
    setHint(false);
  };
  return (
    <span
      data-testid="number"
      tabIndex={0}
      aria-label={t("hint", { text, value: String(value) })}
      className="relative cursor-help"
      onMouseEnter={show}
      onMouseLeave={hide}
      onFocus={show}
      onBlur={hide}
    >
      {text}
      <span className="text-muted-foreground">…</span>
      {hint && (
        <span role="tooltip" className="absolute bottom-full left-0 z-50 mb-1 whitespace-nowrap rounded-md bg-popover px-2 py-1 text-xs text-popover-foreground shadow-md" data-testid="full-precision">
          {t("fullPrecision")} <span className="font-mono">{String(value)}</span>
        </span>
      )}
    </span>
  );
}
