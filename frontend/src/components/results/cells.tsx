import type { ReactNode } from "react";
import { Braces, ChartLine, ChevronDown, ChevronRight, CircleCheck, CircleDashed, CircleX, Hash, Type } from "lucide-react";
import type { ValueType } from "./values";

// Pieces shared by the rows of the result tables.
export const cell = "px-2 py-1.5 align-middle";
export const failRow = "bg-pink-500/10";

export function TypeIcon({ type, value }: { type: ValueType; value: unknown }) {
  const icon: Record<ValueType, ReactNode> = {
    numeric: <Hash aria-hidden />,
    boolean: value ? <CircleCheck aria-hidden /> : <CircleX aria-hidden />,
    string: <Type aria-hidden />,
    empty: <CircleDashed aria-hidden />,
    json: <Braces aria-hidden />,
    "multi-dimensional": <ChartLine aria-hidden />,
  };
  return <span className="inline-flex text-muted-foreground [&_svg]:size-3.5">{icon[type]}</span>;
}

export function Pill({ label, open }: { label: string; open: boolean }) {
  return (
    <span className="ml-2 inline-flex items-center gap-0.5 rounded-full border px-1.5 py-0.5 text-[10px] text-muted-foreground [&_svg]:size-3" data-testid="row-pill">
      {label}
      {open ? <ChevronDown aria-hidden /> : <ChevronRight aria-hidden />}
    </span>
  );
}

