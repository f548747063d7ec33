// The display-only components of an operator form: text, progress bar and
// artificial horizon.

import type { TextSize } from "../../../bindings";
import { useTranslations } from "../../../i18n/I18nProvider";
import { readNumber } from "../../../lib/prompts/values";
import { AttitudeIndicator } from "./AttitudeIndicator";
import { Frame, type RendererProps } from "./frame";

const SIZES: Record<TextSize, string> = {
  xs: "text-xs",
  sm: "text-sm",
  base: "text-base",
  lg: "text-lg",
  xl: "text-xl",
  "2xl": "text-2xl",
  "3xl": "text-3xl",
  "4xl": "text-4xl",
};
const COLORS: Record<string, string> = {
  default: "text-foreground",
  zinc: "text-zinc-500",
  red: "text-red-600 dark:text-red-400",
  orange: "text-orange-600 dark:text-orange-400",
  yellow: "text-yellow-600 dark:text-yellow-400",
  green: "text-green-600 dark:text-green-400",
  lime: "text-lime-600 dark:text-lime-400",
  sky: "text-sky-600 dark:text-sky-400",
  blue: "text-blue-600 dark:text-blue-400",
  violet: "text-violet-600 dark:text-violet-400",
  purple: "text-purple-600 dark:text-purple-400",
  pink: "text-pink-600 dark:text-pink-400",
};

export function TextRenderer({ component: c, value, error }: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const text = typeof value === "string" ? value : typeof c.default_value === "string" ? c.default_value : t("textFallback");
  const size = SIZES[(c.size ?? "base") as TextSize] ?? "text-base";
  const color = COLORS[c.color ?? "default"];
  return (
    <Frame component={c} error={error}>
      <p
        className={`whitespace-pre-wrap font-medium ${size} ${color ?? ""} ${c.font === "monospace" ? "font-mono" : ""}`}
        style={color === undefined && c.color ? { color: c.color } : undefined}
        data-testid="prompt-text"
      >
        {text}
      </p>
    </Frame>
  );
}

export function ProgressRenderer({ component: c, value, error }: RendererProps) {
  const n = readNumber(value) ?? 0;
  const min = typeof c.min === "number" ? c.min : 0;
  const max = typeof c.max === "number" ? c.max : 100;
  const share = max === min ? 0 : (n - min) / (max - min);
  const percent = Math.min(100, Math.max(0, share * 100));
  return (
    <Frame component={c} error={error}>
      <div className="flex items-center gap-3">
        <div className="h-2 flex-1 overflow-hidden rounded-full bg-muted" role="progressbar" aria-valuemin={min} aria-valuemax={max} aria-valuenow={n}>
          <div className="h-full rounded-full bg-primary transition-[width]" style={{ width: `${percent}%` }} data-testid="prompt-progress-bar" />
        </div>
        <span className="text-sm tabular-nums text-muted-foreground" data-testid="prompt-progress-text">
          {`${n} / ${max}`}
        </span>
      </div>
    </Frame>
  );
}

// Roll and pitch from an object or its JSON text; anything unreadable is 0.
export function readAttitude(value: unknown): { roll: number; pitch: number } {
  let v = value;
  if (typeof v === "string") {
    try {
      v = JSON.parse(v);
    } catch {
      v = null;
    }
  }
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  const num = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return { roll: num(o.roll), pitch: num(o.pitch) };
}

export function HorizonRenderer({ component: c, value, disabled, error }: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const { roll, pitch } = readAttitude(value);
  return (
    <Frame component={c} error={error}>
      <div className="flex flex-col items-center gap-2">
        <div className={disabled ? "opacity-50" : undefined}>
          <AttitudeIndicator roll={roll} pitch={pitch} size={262} />
        </div>
        <div className="flex gap-6 text-sm tabular-nums" data-testid="prompt-attitude">
          <span>
            <span className="text-muted-foreground">{t("roll")}</span> {roll.toFixed(2)}°
          </span>
          <span>
            <span className="text-muted-foreground">{t("pitch")}</span> {pitch.toFixed(2)}°
          </span>
        </div>
      </div>
    </Frame>
  );
}
