// The reports sheet's dashboard part: while nobody is signed in, an empty
// state with the button that opens the account sheet.

import { CloudOff } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { useSheetStore } from "../../stores/sheetStore";

export function DashboardUploadSection() {
  const t = useTranslations("StudioPage.sheets.reportsSheet.dashboardUpload");
  return (
    <div className="flex flex-col items-center gap-2 rounded-md border border-dashed px-4 py-6 text-center" data-testid="dashboard-not-configured">
      <CloudOff className="size-6 text-muted-foreground" aria-hidden />
      <p className="text-sm font-medium">{t("notConfigured.title")}</p>
      <p className="max-w-sm text-xs text-muted-foreground">{t("notConfigured.description")}</p>
      <button
        type="button"
        onClick={() => useSheetStore.getState().setConnectAccountOpen(true)}
        className="mt-1 rounded-md border px-3 py-1 text-xs hover:bg-accent"
        data-testid="reports-connect-account"
      >
        {t("connectButton")}
      </button>
    </div>
  );
}
