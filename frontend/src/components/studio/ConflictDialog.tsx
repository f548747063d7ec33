import { AlertDialog } from "radix-ui";
import { useTranslations } from "../../i18n/I18nProvider";
import { useProcedureStore } from "../../stores/procedure/procedureStore";

// The open file changed outside while it has unsaved edits: keep the edits
// (written over the file) or load the file.
export function ConflictDialog({ file }: { file: string }) {
  const t = useTranslations("StudioStore.fileChanged");
  const open = useProcedureStore((s) => s.procedures[file]?.conflict ?? false);
  const resolve = (keep: "mine" | "disk") => void useProcedureStore.getState().resolveConflict(file, keep);
  return (
    <AlertDialog.Root open={open}>
      <AlertDialog.Portal>
        <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <AlertDialog.Content className="fixed left-1/2 top-1/2 z-50 w-[28rem] max-w-[90vw] -translate-x-1/2 -translate-y-1/2 rounded-lg border bg-background p-6 shadow-lg" data-testid="file-changed-dialog">
          <AlertDialog.Title className="text-lg font-semibold">{t("title")}</AlertDialog.Title>
          <AlertDialog.Description className="mt-2 text-sm text-muted-foreground">{t("description")}</AlertDialog.Description>
          <div className="mt-6 flex justify-end gap-2">
            <AlertDialog.Cancel className="rounded-md border px-4 py-2 text-sm hover:bg-accent" onClick={() => resolve("disk")}>
              {t("loadFromDisk")}
            </AlertDialog.Cancel>
            <AlertDialog.Action className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground" onClick={() => resolve("mine")}>
              {t("keepMine")}
            </AlertDialog.Action>
          </div>
        </AlertDialog.Content>
      </AlertDialog.Portal>
    </AlertDialog.Root>
  );
}

