// The phases a phase waits for: badges, and a searchable list that marks
// the choices that would close a loop.

import { useMemo, useState } from "react";
import { Popover } from "radix-ui";
import { Check, X } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import type { UiPhase } from "../../stores/procedure/phases";
import { inputClass } from "../forms/controls";
import { dependencyCandidates } from "./dependencies";

export function DependencyPicker({ phases, stored, value, onChange }: { phases: UiPhase[]; stored: UiPhase; value: string[]; onChange(next: string[]): void }) {
  const t = useTranslations("StudioPage.sheets.phaseConfig.controlFlow.dependencies");
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const candidates = useMemo(() => (open ? dependencyCandidates(phases, stored, value) : []), [open, phases, stored, value]);
  const q = query.trim().toLowerCase();
  const shown = q === "" ? candidates : candidates.filter((c) => c.name.toLowerCase().includes(q) || c.key.toLowerCase().includes(q));
  const toggle = (key: string) => onChange(value.includes(key) ? value.filter((k) => k !== key) : [...value, key]);
  return (
    <Popover.Root open={open} onOpenChange={(o) => (setOpen(o), o || setQuery(""))}>
      <Popover.Trigger asChild>
        <div role="button" tabIndex={0} data-testid="dependencies" className={`${inputClass} flex h-auto min-h-9 flex-wrap items-center gap-1 py-1.5`}>
          {value.length === 0 && <span className="text-muted-foreground">{t("noDependencies")}</span>}
          {value.map((key) => (
            <span key={key} className="inline-flex items-center gap-1 rounded-md bg-secondary px-1.5 py-0.5 font-mono text-xs">
              {key}
              <button
                type="button"
                aria-label={`${key} ×`}
                onPointerDown={(e) => e.stopPropagation()}
                onClick={(e) => {
                  e.stopPropagation();
                  onChange(value.filter((k) => k !== key));
                }}
              >
                <X className="size-3" aria-hidden />
              </button>
            </span>
          ))}
        </div>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="start" sideOffset={4} className="z-50 w-80 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <input autoFocus value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("searchPlaceholder")} className={`${inputClass} mb-1`} />
          <div className="max-h-72 overflow-y-auto" role="listbox">
            {shown.length === 0 && <div className="p-3 text-center text-sm text-muted-foreground">{t("noPhases")}</div>}
            {shown.map((c) => (
              <button
                key={c.key}
                type="button"
                role="option"
                aria-selected={c.selected}
                disabled={c.circular}
                data-testid={`dependency-${c.key}`}
                onClick={() => toggle(c.key)}
                className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent disabled:opacity-50"
              >
                <span className={`flex size-4 items-center justify-center rounded-sm border ${c.selected ? "bg-primary text-primary-foreground" : ""}`}>{c.selected && <Check className="size-3" aria-hidden />}</span>
                <span className="min-w-0 flex-1 truncate">{c.name}</span>
                <span className="font-mono text-xs text-muted-foreground">{c.key}</span>
                {c.circular && <span className="text-xs text-destructive">{t("circular")}</span>}
              </button>
            ))}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
