// The side sheet of the open procedure's reports: the dashboard upload part
// and the local reports, loaded afresh at every opening.

import { Cloud, Database, HardDrive } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useSheetStore } from "../../stores/sheetStore";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { DashboardUploadSection } from "./DashboardUploadSection";
import { ReportList } from "./ReportList";

export function ReportsSheet() {
  const t = useTranslations("StudioPage.sheets.reportsSheet");
  const open = useSheetStore((s) => s.reportsOpen);
  const setOpen = useSheetStore((s) => s.setReportsOpen);
  const procedureDir = useProcedureStore(selectCurrentProcedureDir) ?? "";
  return (
    <SheetLayout open={open} onOpenChange={setOpen} title={t("title")} description={t("description")} icon={<Database aria-hidden />}>
      <div data-testid="reports-sheet">
        <SheetSection title={t("dashboardUpload.title")} icon={<Cloud aria-hidden />} defaultExpanded>
          <DashboardUploadSection />
        </SheetSection>
        <SheetSection title={t("localReports.title")} icon={<HardDrive aria-hidden />} defaultExpanded>
          <ReportList procedureDir={procedureDir} autoLoad={open} />
        </SheetSection>
      </div>
    </SheetLayout>
  );
}
