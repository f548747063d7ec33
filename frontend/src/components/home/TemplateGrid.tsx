import { lazy, useState } from "react";
import { useNavigate } from "react-router";
import { toast } from "sonner";
import { Loader2 } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { dialog, path as shellPath } from "../../lib/shell";
import { TEMPLATES, downloadTemplate, emptyTemplateError, templateFolderName, type TemplateKey } from "../../lib/templates/templates";
import { NETWORK_ERROR } from "../../lib/templates/codeHost";
import { TemplateCard } from "./TemplateCard";
import { WhenWanted } from "../WhenWanted";
import { messageOf } from "../../stores/procedure/errors";
import { openProcedureFile, setProcedureFile } from "../../stores/flows/procedure";

// The consent dialog's code is fetched when a template has first been
// downloaded; once shown, it stays mounted and closes with its animation.
const RunsCodeDialog = lazy(() => import("./RunsCodeDialog"));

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

  // The download's own failures in the user's language; a code host's or
  // the file system's text as it came.
  const ownError = (error: string | undefined, folderId: string) =>
    error === undefined ? t("toast.unknownError") : error === NETWORK_ERROR ? t("toast.networkError") : error === emptyTemplateError(folderId) ? t("toast.templateEmpty", { template: folderId }) : error;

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
        toast.error(t("toast.failedToCreateProject", { error: ownError(result.error, folderId) }));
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
    await openProcedureFile(file, setProcedureFile, { navigate: (to) => navigate(to) });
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
      <WhenWanted wanted={confirm !== null}>
        <RunsCodeDialog folder={confirm} onCancel={() => setConfirm(null)} onOpen={(folder) => void openCreated(folder)} />
      </WhenWanted>
    </>
  );
}
