import { AlertDialog } from "radix-ui";
import { useTranslations } from "../../i18n/I18nProvider";
import { useProcedureStore } from "../../stores/procedure/procedureStore";
import { DecisionDialog } from "../dialog/DecisionDialog";
import { resolveConflict } from "../../stores/flows/procedure";

// The open file changed outside while it has unsaved edits: keep the edits
// (written over the file) or load the file.
export function ConflictDialog({ file }: { file: string }) {
  const t = useTranslations("StudioStore.fileChanged");
  const open = useProcedureStore((s) => s.procedures[file]?.conflict ?? false);
  const resolve = (keep: "mine" | "disk") => void resolveConflict(file, keep);
  return (
    <DecisionDialog open={open} title={t("title")} description={t("description")} testId="file-changed-dialog">
      <AlertDialog.Cancel className="rounded-md border px-4 py-2 text-sm hover:bg-accent" onClick={() => resolve("disk")}>
        {t("loadFromDisk")}
      </AlertDialog.Cancel>
      <AlertDialog.Action className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground" onClick={() => resolve("mine")}>
        {t("keepMine")}
      </AlertDialog.Action>
    </DecisionDialog>
  );
}
