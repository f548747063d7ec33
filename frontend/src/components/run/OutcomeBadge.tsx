// The outcome badge of a state and the status light of a plug, labelled in
// the language in force; a state they do not know is drawn as an error.

import type { ReactNode } from "react";
import { CircleAlert, CircleArrowRight, CircleCheck, CircleDashed, CircleHelp, CircleSlash, CircleStop, CircleX, Clock, Loader2, Pause, RotateCcw } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";

type Look = { colour: string; icon: ReactNode };

const icon = (node: ReactNode) => node;
const LOOKS: Record<string, Look> = {
  pass: { colour: "border-lime-500/40 text-lime-700 dark:text-lime-400", icon: icon(<CircleCheck aria-hidden />) },
  fail: { colour: "border-pink-500/40 text-pink-700 dark:text-pink-400", icon: icon(<CircleX aria-hidden />) },
  error: { colour: "border-red-500/40 text-red-700 dark:text-red-400", icon: icon(<CircleAlert aria-hidden />) },
  timeout: { colour: "border-orange-500/40 text-orange-700 dark:text-orange-400", icon: icon(<Clock aria-hidden />) },
  stop: { colour: "border-yellow-500/40 text-yellow-700 dark:text-yellow-400", icon: icon(<CircleStop aria-hidden />) },
  skip: { colour: "border-zinc-400/40 text-zinc-500 dark:text-zinc-400", icon: icon(<CircleArrowRight aria-hidden />) },
  retry: { colour: "border-purple-500/40 text-purple-700 dark:text-purple-400", icon: icon(<RotateCcw aria-hidden />) },
  repeat: { colour: "border-orange-500/40 text-orange-700 dark:text-orange-400", icon: icon(<RotateCcw aria-hidden />) },
  unset: { colour: "border-amber-500/40 text-amber-700 dark:text-amber-400", icon: icon(<CircleHelp aria-hidden />) },
  pending: { colour: "border-zinc-500/30 text-zinc-600 dark:text-zinc-400", icon: icon(<CircleDashed aria-hidden />) },
  running: { colour: "border-blue-500/40 text-blue-700 dark:text-blue-400", icon: icon(<Loader2 className="animate-spin" aria-hidden />) },
  stopping: { colour: "border-amber-500/40 text-amber-700 dark:text-amber-400", icon: icon(<Pause aria-hidden />) },
  disabled: { colour: "border-zinc-400/30 text-zinc-400 opacity-60", icon: icon(<CircleSlash aria-hidden />) },
};
const ALIASES: Record<string, string> = { aborted: "stop" };

// The table's entry of a state (upper and lower case are the same entry);
// "error" for any other.
export function badgeKind(state: string | null | undefined): string {
  const lower = String(state ?? "").toLowerCase();
  const kind = ALIASES[lower] ?? lower;
  return kind in LOOKS ? kind : "error";
}

export function OutcomeBadge({ state, retries = 0, variant = "badge" }: { state: string | null | undefined; retries?: number; variant?: "badge" | "compact" | "simple" }) {
  const t = useTranslations("StudioPage.components.outcomeBadge");
  const kind = badgeKind(state);
  const look = LOOKS[kind]!;
  const label = t(kind);
  const counter = retries > 0 && (
    <span className="inline-flex items-center gap-0.5 text-[10px] [&_svg]:size-2.5" data-testid="badge-retries">
      <RotateCcw aria-hidden />
      {retries}
    </span>
  );
  const pill = variant === "badge" ? `rounded-full border px-2 py-0.5 ${look.colour}` : look.colour.replace(/border-\S+/g, "");
  return (
    <span
      data-testid="outcome-badge"
      data-state={kind}
      aria-label={label}
      title={variant === "compact" ? label : undefined}
      className={`inline-flex shrink-0 items-center gap-1 text-xs font-medium [&_svg]:size-3.5 ${pill}`}
    >
      {look.icon}
      {variant !== "compact" && <span>{label}</span>}
      {counter}
    </span>
  );
}

const LIGHTS: Record<string, { dot: string }> = {
  idle: { dot: "bg-zinc-400" },
  initializing: { dot: "bg-blue-500 animate-pulse" },
  active: { dot: "bg-green-500 animate-pulse" },
  destructing: { dot: "bg-orange-500 animate-pulse" },
  error: { dot: "bg-red-500 zr-blink" },
};

export const lightKind = (status: string | null | undefined) => (status && status in LIGHTS ? status : "error");

export function PlugLight({ status, slot }: { status: string | null | undefined; slot?: string }) {
  const t = useTranslations("StudioPage.components.plugLight");
  const kind = lightKind(status);
  const light = LIGHTS[kind]!;
  return (
    <span data-testid="plug-light" data-status={kind} data-slot={slot} className="inline-flex shrink-0 items-center gap-1.5 rounded-full border px-2 py-0.5 text-xs">
      <span className={`size-2 rounded-full ${light.dot}`} aria-hidden />
      {slot && <span className="text-muted-foreground">{slot}</span>}
      {t(kind)}
    </span>
  );
}
