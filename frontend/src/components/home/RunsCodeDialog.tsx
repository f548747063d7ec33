// Asks before a downloaded template's folder is opened: opening it runs its
// code (TemplateGrid shows it with the folder).

import { AlertDialog } from "radix-ui";
import { useTranslations } from "../../i18n/I18nProvider";

export default function RunsCodeDialog({ folder, onCancel, onOpen }: { folder: string | null; onCancel(): void; onOpen(folder: string): void }) {
  const t = useTranslations("TemplateGrid");
  return (
    <AlertDialog.Root open={folder !== null} onOpenChange={(open) => !open && onCancel()}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <AlertDialog.Content className="fixed left-1/2 top-1/2 z-50 w-[28rem] max-w-[90vw] -translate-x-1/2 -translate-y-1/2 rounded-lg border bg-background p-6 shadow-lg" data-testid="runs-code-dialog">
          <AlertDialog.Title className="text-lg font-semibold">{t("runsCode.title")}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm text-muted-foreground">{t("runsCode.description")}</AlertDialog.Description>
          <p className="selectable mt-2 break-all font-mono text-xs text-muted-foreground">{folder}</p>
          <div className="mt-6 flex justify-end gap-2">
            <AlertDialog.Cancel className="rounded-md border px-4 py-2 text-sm hover:bg-accent">{t("runsCode.cancel")}</AlertDialog.Cancel>
            <AlertDialog.Action className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground" onClick={() => folder && onOpen(folder)}>
              {t("runsCode.open")}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}
