// A titled, scrollable block of log lines with a copy button; hidden when
// there is nothing to show.

import { Copy, ScrollText } from "lucide-react";
import { toast } from "sonner";
import { t } from "../../i18n/translate";
import { errorToast } from "../../lib/errorToast";
import { copyText, levelClass, utcTime, type LogContext, type LogLine } from "./logs";
import { Section } from "./Section";

export async function copyLogs(entries: LogLine[], context?: LogContext): Promise<void> {
  try {
    await navigator.clipboard.writeText(copyText(entries, context));
    toast.success(t("Clipboard", "logsCopiedToClipboard"));
  } catch (error) {
    errorToast(t("Clipboard", "copyFailed"));
    console.error("Failed to copy to clipboard:", error);
  }
}

export function LogBlock({ entries, title, context, testId = "log-block" }: { entries: LogLine[]; title?: string; context?: LogContext; testId?: string }) {
  if (entries.length === 0) return null;
  const heading = title ?? t("PhaseRowSections", "logs");
  const action = (
    <button
      type="button"
      className="inline-flex size-6 items-center justify-center rounded-md text-muted-foreground hover:bg-accent [&_svg]:size-3.5"
      aria-label={t("PhaseRowSections", "copyLogs")}
      data-testid="copy-logs"
      onClick={() => void copyLogs(entries, context)}
    >
      <Copy aria-hidden />
    </button>
  );
  return (
    <Section title={heading} icon={<ScrollText aria-hidden />} action={action} testId={testId}>
      <div className="selectable max-h-[300px] overflow-auto rounded-md bg-muted/50 p-2 font-mono text-xs" data-testid="log-lines">
        {entries.map((e, i) => (
          <div key={i} className="whitespace-pre-wrap break-all" data-testid="log-line">
            <span className="text-muted-foreground">{utcTime(e.timestamp)} </span>
            <span className={levelClass(e.level)}>
              [{e.level.toUpperCase()}] {e.message}
            </span>
          </div>
        ))}
      </div>
    </Section>
  );
}
