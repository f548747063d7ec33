// Error toasts: a title, an optional description cut at 100 characters with
// a button that expands it, and a Copy action.

import { useState } from "react";
import { toast } from "sonner";
import { t } from "../i18n/translate";

export const DESCRIPTION_LIMIT = 100;

export type ErrorToastOptions = { description?: string; duration?: number; id?: string | number };

function Description({ text }: { text: string }) {
  const [expanded, setExpanded] = useState(false);
  const long = text.length > DESCRIPTION_LIMIT;
  const shown = long && !expanded ? text.slice(0, DESCRIPTION_LIMIT) : text;
  return (
    <div className="selectable whitespace-pre-wrap break-words" data-testid="error-toast-description">
      {shown}
      {long && !expanded && (
        <button type="button" className="ml-1 font-semibold underline" onClick={() => setExpanded(true)}>
          ...
        </button>
      )}
      {long && expanded && (
        <button type="button" className="ml-1 font-semibold underline" onClick={() => setExpanded(false)}>
          {t("Toast", "showLess")}
        </button>
      )}
    </div>
  );
}

export async function copyToClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    toast.success(t("Clipboard", "copiedToClipboard"));
  } catch (error) {
    console.error("Failed to copy to clipboard:", error);
  }
}

export function errorToast(title: string, options: ErrorToastOptions = {}): string | number {
  const { description, duration = 10000, id } = options;
  const copied = description ? `${title}\n${description}` : title;
  return toast.error(title, {
    id,
    duration,
    description: description ? <Description text={description} /> : undefined,
    action: { label: t("Toast", "copy"), onClick: () => void copyToClipboard(copied) },
  });
}
