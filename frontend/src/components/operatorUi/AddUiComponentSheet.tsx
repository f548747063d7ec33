// The catalogue of component types to add, with a search.

import { useEffect, useRef, useState } from "react";
import { Search } from "lucide-react";
import { SheetLayout } from "../sheet/SheetLayout";
import { inputClass } from "../forms/controls";
import { useTranslations } from "../../i18n/I18nProvider";
import { DISPLAY_TYPES, INPUT_TYPES, filterTypes, type EditableType } from "./componentTypes";
import { TYPE_ICONS } from "./typeIcons";

export type AddUiComponentSheetProps = { open: boolean; onOpenChange(open: boolean): void; onAdd(type: EditableType): void };

export function AddUiComponentSheet({ open, onOpenChange, onAdd }: AddUiComponentSheetProps) {
  const t = useTranslations("StudioPage.sheets.addUiComponentSheet");
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!open) return;
    const timer = setTimeout(() => search.current?.focus(), 100);
    return () => clearTimeout(timer);
  }, [open]);
  const shown = filterTypes(query, { label: (type) => t(`components.${type}.label`), description: (type) => t(`components.${type}.description`) });
  const group = (title: string, types: EditableType[]) => {
    const list = types.filter((type) => shown.includes(type));
    if (list.length === 0) return null;
    return (
      <div className="flex flex-col gap-1">
        <div className="px-1 pt-3 pb-1 text-xs font-medium text-muted-foreground">{title}</div>
        {list.map((type) => {
          const Icon = TYPE_ICONS[type];
          return (
            <button
              key={type}
              type="button"
              data-testid={`add-component-${type}`}
              className="flex items-center gap-3 rounded-md border p-3 text-left hover:bg-accent"
              onClick={() => {
                setQuery("");
                onAdd(type);
              }}
            >
              <Icon className="size-5 shrink-0 text-muted-foreground" aria-hidden />
              <span className="flex min-w-0 flex-col">
                <span className="text-sm font-medium">{t(`components.${type}.label`)}</span>
                <span className="text-xs text-muted-foreground">{t(`components.${type}.description`)}</span>
              </span>
            </button>
          );
        })}
      </div>
    );
  };
  return (
    <SheetLayout
      open={open}
      onOpenChange={(o) => {
        if (!o) setQuery("");
        onOpenChange(o);
      }}
      title={t("title")}
      description={t("description")}
    >
      <div className="sticky top-0 z-10 bg-background pt-4 pb-1">
        <div className="relative">
          <Search className="pointer-events-none absolute top-2.5 left-2.5 size-4 text-muted-foreground" aria-hidden />
          <input ref={search} data-testid="component-search" value={query} onChange={(e) => setQuery(e.target.value)} placeholder={t("searchPlaceholder")} className={`${inputClass} pl-8`} />
        </div>
      </div>
      <div data-testid="component-types">
        {group(t("inputComponents"), INPUT_TYPES)}
        {group(t("displayComponents"), DISPLAY_TYPES)}
        {shown.length === 0 && <p className="p-6 text-center text-sm text-muted-foreground">{t("noResults", { query })}</p>}
      </div>
    </SheetLayout>
  );
}
