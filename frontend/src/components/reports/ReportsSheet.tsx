// The side sheet of the open procedure's reports: the dashboard upload part
// and the local reports, loaded afresh at every opening.

import { useEffect } from "react";
import { Cloud, Database, HardDrive } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { selectCurrentProcedureConfig, selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useReportsStore } from "../../stores/reportsStore";
import { useSheetStore } from "../../stores/sheetStore";
import { SheetLayout } from "../sheet/SheetLayout";
import { SheetSection } from "../sheet/SheetSection";
import { DashboardUploadSection } from "./DashboardUploadSection";
import { ReportList } from "./ReportList";
import { useReportsAccount } from "./links";

// The studio page has the dashboard procedure that the open procedure's id
// names looked up as soon as a client is there.
function useLinkedProcedureLookup() {
  const id = useProcedureStore((s) => selectCurrentProcedureConfig(s)?.id ?? null);
  const { client } = useReportsAccount();
  useEffect(() => {
    if (id && client) void useReportsStore.getState().fetchLinkedProcedure(id, client);
  }, [id, client]);
}

export function ReportsSheet() {
  const t = useTranslations("StudioPage.sheets.reportsSheet");
  const open = useSheetStore((s) => s.reportsOpen);
  const setOpen = useSheetStore((s) => s.setReportsOpen);
  const procedureDir = useProcedureStore(selectCurrentProcedureDir) ?? "";
  useLinkedProcedureLookup();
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
