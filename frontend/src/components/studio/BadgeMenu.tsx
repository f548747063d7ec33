import type { ReactNode } from "react";
import { DropdownMenu } from "radix-ui";
import { itemClass, menuContentClass } from "../header/menu";

export type BadgeChoice = { id: string; label: string };

// A count badge that opens a menu of the items it counts.
export function BadgeMenu({ icon, choices, label, muted, onChoose }: { icon: ReactNode; choices: BadgeChoice[]; label: string; muted: boolean; onChoose(id: string): void }) {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger
        aria-label={label}
        onClick={(e) => e.stopPropagation()}
        className={`inline-flex items-center gap-1 rounded-md border px-1.5 py-0.5 text-xs hover:bg-accent [&_svg]:size-3 ${muted ? "text-muted-foreground opacity-60" : "text-foreground"}`}
      >
        {icon}
        {choices.length}
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="start" sideOffset={4} className={menuContentClass}>
          {choices.map((c) => (
            <DropdownMenu.Item key={c.id} className={itemClass} onSelect={() => onChoose(c.id)}>
              {c.label}
            </DropdownMenu.Item>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

// Selects the item and toggles its row, as the badge menus do.
export function selectAndToggle(runtime: { select(type: "phase" | "plug", id: string): void; togglePhaseExpansion(id: string): void; togglePlugExpansion(id: string): void }, type: "phase" | "plug", id: string) {
  runtime.select(type, id);
  if (type === "phase") runtime.togglePhaseExpansion(id);
  else runtime.togglePlugExpansion(id);
}
