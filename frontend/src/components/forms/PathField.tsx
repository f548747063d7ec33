// A read-only path cut from the start, with the full path as tooltip and a
// copy button.

import { Copy } from "lucide-react";
import { copyToClipboard } from "../../lib/errorToast";
import { truncateStart } from "./fieldRules";
import { inputClass, smallIconButtonClass } from "./controls";

export function PathField({ path, copyLabel }: { path: string; copyLabel: string }) {
  return (
    <div className="flex items-center gap-1">
      <input readOnly value={truncateStart(path)} title={path} className={`${inputClass} font-mono text-xs`} />
      <button type="button" aria-label={copyLabel} className={smallIconButtonClass} onClick={() => void copyToClipboard(path)}>
        <Copy aria-hidden />
      </button>
    </div>
  );
}
