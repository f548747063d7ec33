import { chordCaps } from "../lib/hotkeys";

// A chord as key caps; nothing for no chord.
export function HotkeyKeys({ chord, className = "" }: { chord?: string; className?: string }) {
  const caps = chordCaps(chord);
  if (caps.length === 0) return null;
  return (
    <span className={`ml-auto inline-flex items-center gap-0.5 ${className}`} data-chord={chord}>
      {caps.map((cap, i) => (
        <kbd
          key={i}
          className="pointer-events-none inline-flex h-5 min-w-5 items-center justify-center rounded border bg-muted px-1 font-mono text-[10px] font-medium text-muted-foreground"
        >
          {cap}
        </kbd>
      ))}
    </span>
  );
}
