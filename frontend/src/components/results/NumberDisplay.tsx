import { Tooltip } from "radix-ui";
import { formatNumber } from "./values";

// A number in its compact form; a shortened one carries "…" and shows the
// full number on hover.
export function NumberDisplay({ value, digits = 4 }: { value: number; digits?: number }) {
  const { text, cut } = formatNumber(value, digits);
  if (!cut) return <span data-testid="number">{text}</span>;
  return (
    <Tooltip.Root delayDuration={100}>
      <Tooltip.Trigger asChild>
        <span data-testid="number" tabIndex={0} aria-label={`${text} (Click for full precision: ${value})`} className="cursor-help">
          {text}
          <span className="text-muted-foreground">…</span>
        </span>
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content sideOffset={4} className="z-50 rounded-md bg-popover px-2 py-1 text-xs text-popover-foreground shadow-md">
          Full precision: <span className="font-mono">{String(value)}</span>
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}
