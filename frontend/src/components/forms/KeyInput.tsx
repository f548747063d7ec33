// The key field: an identifier, or empty. An invalid text keeps the focus
// until it is mended.

import { useRef, type ReactNode } from "react";
import { Hash } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { isValidKey } from "./fieldRules";
import { inputClass } from "./controls";

export type KeyInputProps = {
  value: string;
  onChange(value: string): void;
  onBlur?: () => void;
  placeholder?: string;
  id?: string;
  // The key button at the field's end.
  action?: ReactNode;
  "data-testid"?: string;
};

export function KeyInput({ value, onChange, onBlur, placeholder, id, action, ...rest }: KeyInputProps) {
  const t = useTranslations("KeyInput");
  const ref = useRef<HTMLInputElement>(null);
  const valid = isValidKey(value);
  return (
    <div className="flex flex-col gap-1">
      <div className="relative flex items-center">
        <Hash className="pointer-events-none absolute left-2.5 size-3.5 text-muted-foreground" aria-hidden />
        <input
          ref={ref}
          id={id}
          data-testid={rest["data-testid"]}
          data-key-input=""
          value={value}
          placeholder={placeholder}
          aria-invalid={!valid}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => onChange(e.target.value)}
          onBlur={(e) => {
            if (!isValidKey(e.target.value)) {
              const input = e.target;
              setTimeout(() => input.focus(), 0);
              return;
            }
            onBlur?.();
          }}
          className={`${inputClass} pl-7 font-mono ${action ? "pr-10" : ""}`}
        />
        {action && <div className="absolute right-1">{action}</div>}
      </div>
      {!valid && <p className="text-xs text-destructive">{t("invalidCharacters")}</p>}
    </div>
  );
}
