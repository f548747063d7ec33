// Images in an operator form: the grid of image cards of "image_choice" and
// "image_checklist", and the "image" display.

import { useState, type CSSProperties } from "react";
import { Check, ImageIcon } from "lucide-react";
import type { UiOption } from "../../../bindings";
import { useTranslations } from "../../../i18n/I18nProvider";
import { splitList } from "../../../lib/prompts/values";
import { Frame, NoOptions, type RendererProps } from "./frame";

// Columns: as set, else 2 up to 4 options, 3 up to 9, else 4; never more
// than there are options.
export function imageColumns(columns: number | null | undefined, options: number): number {
  const wanted = typeof columns === "number" && columns > 0 ? columns : options <= 4 ? 2 : options <= 9 ? 3 : 4;
  return Math.max(1, Math.min(wanted, options));
}

const FITS = ["cover", "contain", "fill"];
const fitOf = (fit: string | null | undefined, fallback: string) => (fit && FITS.includes(fit) ? fit : fallback) as CSSProperties["objectFit"];
// "4:3" is written "4 / 3" for the style.
const ratioOf = (aspect: string) => aspect.replace(":", " / ");

function Card({ option, chosen, fit, aspect, width, placeholder, disabled, onToggle }: { option: UiOption; chosen: boolean; fit: CSSProperties["objectFit"]; aspect: string | null | undefined; width: string | null | undefined; placeholder: string; disabled: boolean; onToggle(): void }) {
  const [failed, setFailed] = useState<string | null>(null);
  const src = option.image || null;
  const broken = !src || failed === src;
  const shape: CSSProperties = !aspect || aspect === "square" ? { aspectRatio: "1 / 1" } : aspect === "auto" ? { minHeight: 80 } : { aspectRatio: ratioOf(aspect) };
  return (
    <div
      role="checkbox"
      aria-checked={chosen}
      aria-disabled={disabled || undefined}
      aria-label={option.label || option.value}
      tabIndex={disabled ? -1 : 0}
      data-testid="prompt-image-card"
      data-value={option.value}
      onClick={() => !disabled && onToggle()}
      onKeyDown={(e) => {
        if (disabled || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        onToggle();
      }}
      className={`relative flex cursor-pointer flex-col gap-1 rounded-md border p-1.5 focus-visible:ring-2 focus-visible:ring-ring/40 ${chosen ? "outline-2 outline-solid outline-blue-500" : "outline-none"} ${disabled ? "cursor-not-allowed" : "hover:bg-accent/50"}`}
    >
      <div className="flex items-center justify-center overflow-hidden rounded-sm bg-muted" style={shape}>
        {broken ? (
          <div className="flex flex-col items-center gap-1 p-2 text-xs text-muted-foreground">
            <ImageIcon className="size-6" aria-hidden />
            {placeholder}
          </div>
        ) : (
          <img src={src} alt={option.label} onError={() => setFailed(src)} style={{ objectFit: fit, width: width || "100%", height: aspect === "auto" ? "auto" : "100%" }} draggable={false} />
        )}
      </div>
      {option.label && <div className="truncate text-center text-sm">{option.label}</div>}
      {chosen && (
        <span className="absolute right-2 top-2 flex size-5 items-center justify-center rounded-full bg-blue-500 text-white" data-testid="prompt-image-check">
          <Check className="size-3.5" aria-hidden />
        </span>
      )}
    </div>
  );
}

export function ImageCardsRenderer({ component: c, value, onChange, disabled, error }: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const options = c.options ?? [];
  const many = c.type === "image_checklist";
  const chosen = many ? splitList(value) : typeof value === "string" && value !== "" ? [value] : [];
  const toggle = (v: string) => {
    if (many) onChange(chosen.includes(v) ? chosen.filter((x) => x !== v) : [...chosen, v]);
    else onChange(chosen.includes(v) ? "" : v);
  };
  return (
    <Frame component={c} error={error}>
      {options.length === 0 ? (
        <NoOptions />
      ) : (
        <div className="grid gap-2" style={{ gridTemplateColumns: `repeat(${imageColumns(c.columns, options.length)}, minmax(0, 1fr))` }} data-testid="prompt-image-grid" role={many ? "group" : "radiogroup"}>
          {options.map((o, i) => (
            <Card key={`${o.value}-${i}`} option={o} chosen={chosen.includes(o.value)} fit={fitOf(c.fit, "contain")} aspect={c.aspect} width={c.width} placeholder={c.placeholder || t("noImage")} disabled={disabled} onToggle={() => toggle(o.value)} />
          ))}
        </div>
      )}
    </Frame>
  );
}

export function ImageRenderer({ component: c, value, error }: RendererProps) {
  const t = useTranslations("OperatorUISection.component");
  const src = typeof value === "string" && value !== "" ? value : null;
  const [failed, setFailed] = useState<string | null>(null);
  const aspect = c.aspect;
  const fixed = !!aspect && aspect !== "auto";
  const style: CSSProperties = { width: c.width || "100%", objectFit: fitOf(c.fit, "cover") };
  if (fixed) Object.assign(style, { aspectRatio: aspect === "square" ? "1 / 1" : ratioOf(aspect), minHeight: 200 });
  else Object.assign(style, { maxHeight: "80vh" });
  if (!aspect && c.height) style.height = c.height.endsWith("%") ? `${parseFloat(c.height)}vh` : c.height;
  const frame = "flex items-center justify-center rounded-md border-2 border-dashed p-6 text-sm";
  return (
    <Frame component={c} error={error}>
      {!src ? (
        <div className={`${frame} text-muted-foreground`} data-testid="prompt-image-empty">
          {c.placeholder || t("noImage")}
        </div>
      ) : failed === src ? (
        <div className={`${frame} border-destructive text-destructive`} data-testid="prompt-image-failed">
          {c.placeholder || t("imageFailed")}
        </div>
      ) : (
        <img src={src} alt={c.label ?? ""} style={style} className="rounded-md" onError={() => setFailed(src)} data-testid="prompt-image" />
      )}
    </Frame>
  );
}
