// The slot tabs of a run, one per slot, each named by its slot and, once
// known, its unit's serial number: in the unit row (with the slot's state
// before the name) and in an open phase row (with the slot's outcome after
// it).

import type { ReactNode } from "react";

type Look = "unit" | "phase";

const LIST_CLASS: Record<Look, string> = { unit: "mb-3 flex gap-1", phase: "flex flex-wrap gap-1" };

export function tabClass(look: Look, chosen: boolean): string {
  if (look === "unit") {
    return `inline-flex items-center gap-1.5 rounded-md border-2 px-3 py-1.5 text-sm ${
      chosen ? "border-primary bg-primary font-semibold text-primary-foreground shadow-sm" : "border-transparent text-muted-foreground hover:bg-accent"
    }`;
  }
  return `inline-flex items-center gap-1.5 rounded-md border px-2 py-1 text-xs ${chosen ? "border-primary bg-accent font-medium" : "text-muted-foreground hover:bg-accent"}`;
}

export const slotTabLabel = (slot: string, serial: string | null | undefined): string => (serial ? `${slot} - ${serial}` : slot);

export function SlotTabs({
  look,
  slots,
  shown,
  serials,
  testId,
  tabTestId,
  onChoose,
  before,
  after,
}: {
  look: Look;
  slots: string[];
  shown: string;
  serials: Record<string, { serial_number: string | null } | undefined>;
  testId: string;
  tabTestId(slot: string): string;
  onChoose(slot: string): void;
  before?(slot: string): ReactNode;
  after?(slot: string): ReactNode;
}) {
  return (
    <div className={LIST_CLASS[look]} role="tablist" data-testid={testId}>
      {slots.map((slot) => (
        <button
          key={slot}
          type="button"
          role="tab"
          aria-selected={slot === shown}
          data-testid={tabTestId(slot)}
          className={tabClass(look, slot === shown)}
          onClick={() => onChoose(slot)}
        >
          {before?.(slot)}
          {slotTabLabel(slot, serials[slot]?.serial_number)}
          {after?.(slot)}
        </button>
      ))}
    </div>
  );
}
