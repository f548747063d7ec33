// An image path with a folder button; a chosen file inside the procedure
// folder is written relative to it. Also the size field and thumbnails.

import { useEffect, useState } from "react";
import { DropdownMenu } from "radix-ui";
import { ChevronDown, FolderOpen } from "lucide-react";
import { dialog } from "../../lib/shell";
import { useTranslations } from "../../i18n/I18nProvider";
import { TextInput, smallIconButtonClass } from "../forms/controls";
import { NumberField } from "../forms/NumberField";
import { readSize, sizeMenuChoice } from "../forms/fieldRules";
import { itemClass, menuContentClass } from "../header/menu";
import { imagePathFor, resolveImageSrc } from "./componentTypes";

const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"];

export function ImagePathField({ value, onChange, onCommit, procedureDir, placeholder, testId }: { value: string; onChange(v: string): void; onCommit(): void; procedureDir: string; placeholder?: string; testId?: string }) {
  const t = useTranslations("StudioPage.components.componentFormFields");
  const choose = async () => {
    try {
      const chosen = await dialog.open({ multiple: false, directory: false, defaultPath: procedureDir, filters: [{ name: t("imageFilter"), extensions: IMAGE_EXTENSIONS }] });
      if (typeof chosen !== "string") return;
      onChange(imagePathFor(chosen, procedureDir));
      onCommit();
    } catch (error) {
      console.error("Failed to open file dialog:", error);
    }
  };
  return (
    <div className="flex items-center gap-1">
      <TextInput data-testid={testId} className="font-mono text-xs" value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} onBlur={onCommit} />
      <button type="button" className={smallIconButtonClass} aria-label={t("selectImage")} title={t("selectImage")} data-testid={testId ? `${testId}-choose` : undefined} onClick={() => void choose()}>
        <FolderOpen aria-hidden />
      </button>
    </div>
  );
}

// A thumbnail: "…" while loading, "!" when it fails, "—" without an image.
export function Thumbnail({ source, procedureDir }: { source: string | null | undefined; procedureDir: string }) {
  let src: string | null = null;
  let broken = false;
  try {
    src = resolveImageSrc(source, procedureDir);
  } catch {
    broken = true;
  }
  const [state, setState] = useState<"loading" | "ok" | "failed">("loading");
  useEffect(() => setState("loading"), [src]);
  const box = "flex size-9 shrink-0 items-center justify-center overflow-hidden rounded border bg-muted text-xs text-muted-foreground";
  if (broken) return <span className={box}>!</span>;
  if (!src) return <span className={box}>—</span>;
  return (
    <span className={box} data-testid="thumbnail" data-state={state}>
      {state !== "ok" && <span>{state === "loading" ? "…" : "!"}</span>}
      <img src={src} alt="" className={state === "ok" ? "size-full object-cover" : "hidden"} onLoad={() => setState("ok")} onError={() => setState("failed")} />
    </span>
  );
}

// A size: a number with "px" or "%", or "auto".
export function SizeField({ value, onChange, onCommit, placeholder, testId }: { value: string | null | undefined; onChange(v: string): void; onCommit(): void; placeholder?: string; testId?: string }) {
  const t = useTranslations("StudioPage.components.componentFormFields");
  const size = readSize(value);
  const [unit, setUnit] = useState<"px" | "%">(size.auto ? "%" : size.unit);
  const current = size.auto ? unit : size.unit;
  return (
    <div className="flex items-center gap-1" data-testid={testId}>
      <NumberField
        value={size.auto ? null : Number(size.amount)}
        disabled={size.auto}
        allowNegative={false}
        placeholder={placeholder}
        onBlur={onCommit}
        onValueChange={(n) => onChange(n === null ? "auto" : `${n}${current}`)}
      />
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="inline-flex h-9 items-center gap-1 rounded-md border px-2 font-mono text-sm" data-testid={testId ? `${testId}-unit` : undefined}>
          {size.auto ? t("unitAuto") : size.unit}
          <ChevronDown className="size-3.5" aria-hidden />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content align="end" className={menuContentClass}>
            {(["auto", "%", "px"] as const).map((choice) => (
              <DropdownMenu.Item
                key={choice}
                className={itemClass}
                data-testid={testId ? `${testId}-unit-${choice === "%" ? "percent" : choice === "px" ? "pixels" : "auto"}` : undefined}
                onSelect={() => {
                  if (choice !== "auto") setUnit(choice);
                  onChange(sizeMenuChoice(value, current, choice));
                  onCommit();
                }}
              >
                {choice === "auto" ? t("unitAuto") : choice === "%" ? t("unitPercent") : t("unitPixels")}
              </DropdownMenu.Item>
            ))}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
}
