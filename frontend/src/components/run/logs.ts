// The log lines of the run view: their times, the text a copy puts on the
// clipboard and the plug log's repeated lines.

export type LogLine = { timestamp: Date; level: string; message: string };

const two = (n: number) => String(n).padStart(2, "0");
const three = (n: number) => String(n).padStart(3, "0");

// "14:03:07.042" in UTC (run and plug logs).
export const utcTime = (d: Date) => `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}.${three(d.getUTCMilliseconds())}`;

// The same in the local time zone (an attempt's own records).
export const localTime = (d: Date) => `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${three(d.getMilliseconds())}`;

export type LogContext = [string, string][];

// Context lines, an empty line, then "[time] [LEVEL] message" per entry.
export function copyText(entries: LogLine[], context?: LogContext): string {
  const lines: string[] = [];
  if (context && context.length > 0) {
    for (const [key, value] of context) lines.push(`${key}: ${value}`);
    lines.push("");
  }
  for (const e of entries) lines.push(`[${utcTime(e.timestamp)}] [${e.level.toUpperCase()}] ${e.message}`);
  return lines.join("\n");
}

// Lines with the same message and the same time to the second, once.
export function withoutRepeats<T extends LogLine>(entries: T[]): T[] {
  const seen = new Set<string>();
  return entries.filter((e) => {
    const second = Math.floor(e.timestamp.getTime() / 1000);
    const key = `${second}\n${e.message}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function levelClass(level: string): string {
  switch (level.toLowerCase()) {
    case "error":
      return "text-red-600 dark:text-red-400";
    case "warning":
    case "warn":
      return "text-amber-600 dark:text-amber-400";
    case "debug":
      return "text-muted-foreground";
    default:
      return "";
  }
}
