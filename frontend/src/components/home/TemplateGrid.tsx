import { useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { AlertDialog } from "radix-ui";
import { Loader2 } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { dialog, path as shellPath } from "../../lib/shell";
import { TEMPLATES, downloadTemplate, templateFolderName, type TemplateKey } from "../../lib/templates/templates";
import { TemplateCard } from "./TemplateCard";
import { messageOf } from "../../stores/procedure/errors";
import { openProcedureFile } from "../../stores/procedure/libraryStore";
import { useProcedureStore } from "../../stores/procedure/procedureStore";

// The code-host installation token of a connected account; none until the
// account client provides it.
let tokenSource: () => Promise<string | null> = async () => null;
export function setTemplateTokenSource(source: () => Promise<string | null>): void {
  tokenSource = source;
}

export function TemplateGrid() {
  const t = useTranslations("TemplateGrid");
  const navigate = useNavigate();
  const [creating, setCreating] = useState<TemplateKey | null>(null);
  // The folder of a downloaded template, waiting for the user's consent to
  // open its code.
  const [confirm, setConfirm] = useState<string | null>(null);

  async function create(key: TemplateKey, folderId: string) {
    if (creating !== null) return;
    setCreating(key);
    try {
      const proposed = await shellPath.join(await shellPath.homeDir(), "Documents", templateFolderName(key));
      const folder = await dialog.save({ title: t("dialog.createNewProject"), defaultPath: proposed });
      if (!folder) return;
      const token = await tokenSource().catch(() => null);
      const result = await downloadTemplate(folderId, folder, token);
      if (result.success) {
        toast.success(t("toast.createdProjectAt", { path: folder }));
        setConfirm(folder);
      } else {
        console.error("[TemplateGrid] Sync failed:", result.error);
        toast.error(t("toast.failedToCreateProject", { error: result.error ?? t("toast.unknownError") }));
      }
    } catch (error) {
      console.error("[TemplateGrid] Error:", error);
      const text = error instanceof Error ? error.message : typeof error === "object" && error !== null ? messageOf(error) : t("toast.unknownError");
      toast.error(t("toast.failedToCreateProject", { error: text }));
    } finally {
      setCreating(null);
    }
  }

  async function openCreated(folder: string) {
    setConfirm(null);
    const file = await shellPath.join(folder, "procedure.yaml");
    await openProcedureFile(file, (f) => useProcedureStore.getState().setProcedureFile(f), { navigate: (to) => navigate(to) });
  }

  return (
    <>
      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3" data-testid="template-grid">
        {TEMPLATES.map(({ key, folderId }) => (
          <button
            key={key}
            type="button"
            data-testid={`template-${key}`}
            onClick={() => void create(key, folderId)}
            aria-busy={creating === key}
            className={`relative flex flex-col overflow-hidden rounded-lg border text-left transition hover:bg-accent ${creating === key ? "opacity-60" : ""}`}
          >
            <TemplateCard templateKey={key} folderId={folderId} />
            {creating === key && <Loader2 className="absolute right-3 top-3 size-5 animate-spin text-white" aria-hidden />}
          </button>
        ))}
      </div>
      <AlertDialog.Root open={confirm !== null} onOpenChange={(open) => !open && setConfirm(null)}>
        <AlertDialog.Portal>
          <AlertDialog.Overlay className="fixed inset-0 z-50 bg-black/50" />
          <AlertDialog.Content className="fixed left-1/2 top-1/2 z-50 w-[28rem] max-w-[90vw] -translate-x-1/2 -translate-y-1/2 rounded-lg border bg-background p-6 shadow-lg" data-testid="runs-code-dialog">
            <AlertDialog.Title className="text-lg font-semibold">{t("runsCode.title")}</AlertDialog.Title>
            <AlertDialog.Description className="mt-2 text-sm text-muted-foreground">{t("runsCode.description")}</AlertDialog.Description>
            <p className="selectable mt-2 break-all font-mono text-xs text-muted-foreground">{confirm}</p>
            <div className="mt-6 flex justify-end gap-2">
              <AlertDialog.Cancel className="rounded-md border px-4 py-2 text-sm hover:bg-accent">{t("runsCode.cancel")}</AlertDialog.Cancel>
              <AlertDialog.Action className="rounded-md bg-primary px-4 py-2 text-sm text-primary-foreground" onClick={() => confirm && void openCreated(confirm)}>
                {t("runsCode.open")}
              </AlertDialog.Action>
            </div>
          </AlertDialog.Content>
        </AlertDialog.Portal>
      </AlertDialog.Root>
    </>
  );
}
