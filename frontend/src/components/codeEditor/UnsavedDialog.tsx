// Asked when the code editor closes with text that is not saved: save it,
// drop it, or stay in the editor.

import { AlertDialog } from "radix-ui";
import { useTranslations } from "../../i18n/I18nProvider";
import { DecisionDialog } from "../dialog/DecisionDialog";

export type UnsavedChoice = "save" | "discard" | "cancel";

export function UnsavedDialog({ open, onChoose }: { open: boolean; onChoose(choice: UnsavedChoice): void }) {
  const t = useTranslations("StudioPage.components.codeEditorSheet.unsaved");
  return (
    <DecisionDialog open={open} onOpenChange={(next) => !next && onChoose("cancel")} title={t("title")} description={t("description")} testId="unsaved-dialog">
      <AlertDialog.Cancel className="rounded-md border px-4 py-2 text-sm hover:bg-accent">{t("cancel")}</AlertDialog.Cancel>
      <button type="button" className="rounded-md border px-4 py-2 text-sm text-destructive hover:bg-accent" onClick={() => onChoose("discard")}>
        {t("discard")}
      </button>
      <button type="button" className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground" onClick={() => onChoose("save")}>
        {t("save")}
      </button>
    </DecisionDialog>
  );
}
