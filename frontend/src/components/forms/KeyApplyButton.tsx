// Derives a key from a display name with the back end's identifier rule.

import { RefreshCw } from "lucide-react";
import { commands } from "../../bindings";
import { errorToast } from "../../lib/errorToast";
import { useTranslations } from "../../i18n/I18nProvider";
import { isValidKey } from "./fieldRules";
import { smallIconButtonClass } from "./controls";

export function KeyApplyButton({ name, currentKey, onApply, label }: { name: string; currentKey: string; onApply(key: string): void; label?: string }) {
  const t = useTranslations("KeyApplyButton");
  const apply = async () => {
    const trimmed = name.trim();
    if (trimmed === "") {
      errorToast(t("cannotGenerateKeyFromEmptyName"));
      return;
    }
    try {
      onApply(await commands.toPythonIdentifierText(trimmed));
    } catch (error) {
      console.error("Failed to regenerate key:", error);
      errorToast(t("failedToRegenerateKey"));
    }
  };
  return (
    <button type="button" aria-label={label} data-testid="key-apply" className={`${smallIconButtonClass} size-7`} disabled={!isValidKey(currentKey)} onMouseDown={(e) => e.preventDefault()} onClick={() => void apply()}>
      <RefreshCw aria-hidden />
    </button>
  );
}
