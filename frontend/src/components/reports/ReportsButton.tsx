// The header's reports button: shown while a procedure is open, marked
// while a listed report's failed upload has not been looked at.

import { Database } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { HOTKEYS } from "../../lib/hotkeys";
import { selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useReportsStore } from "../../stores/reportsStore";
import { useSheetStore } from "../../stores/sheetStore";
import { HotkeyKeys } from "../HotkeyKeys";
import { IconTip, iconButtonClass } from "../header/menu";

export function ReportsButton() {
  const t = useTranslations("StudioPage.components.header");
  const procedureDir = useProcedureStore(selectCurrentProcedureDir);
  const unseen = useReportsStore((s) => s.runs.some((r) => !!r.dashboard?.upload_error && !s.seenUploadErrorRunIds[r.run_id]));
  if (!procedureDir) return null;
  return (
    <IconTip
      label={
        <span className="flex items-center gap-2">
          {t("reports")}
          <HotkeyKeys chord={HOTKEYS.REPORTS_PANEL} />
        </span>
      }
    >
      <button
        type="button"
        aria-label={t("reports")}
        onClick={() => useSheetStore.getState().setReportsOpen(true)}
        className={`${iconButtonClass} relative`}
        data-testid="header-reports"
        data-unseen-error={unseen}
      >
        <Database aria-hidden />
        {unseen && <span className="absolute top-1.5 right-1.5 size-2 rounded-full bg-red-500" data-testid="header-reports-dot" />}
      </button>
    </IconTip>
  );
}
