import { useNavigate } from "react-router";
import { toast } from "sonner";
import { ContextMenu } from "radix-ui";
import { ArrowRight, Folder, Trash2 } from "lucide-react";
import { commands } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { shortenPathStart } from "../../lib/paths";
import { messageOf } from "../../stores/procedure/errors";
import { studioAddress, useProcedureLibraryStore, type RecentProcedure } from "../../stores/procedure/libraryStore";
import { itemClass, menuContentClass } from "../header/menu";

export const RECENT_PATH_CHARS = 30;

function RecentRow({ entry }: { entry: RecentProcedure }) {
  const t = useTranslations("HomePage.recentSection");
  const navigate = useNavigate();
  const remove = useProcedureLibraryStore((s) => s.removeRecentProcedure);

  async function openEntry() {
    try {
      if (!(await commands.fileExists(entry.procedure_file))) {
        toast.error(t("fileNotFound"), {
          description: entry.procedure_file,
          action: { label: t("removeFromHistory"), onClick: () => void remove(entry.procedure_file) },
        });
        return;
      }
      await navigate(studioAddress(entry.procedure_file));
    } catch (error) {
      toast.error(t("errorOpeningProcedure"), { description: messageOf(error) });
    }
  }

  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <button
          type="button"
          onClick={() => void openEntry()}
          data-testid="recent-row"
          className="flex w-full items-center gap-3 rounded-lg border px-4 py-3 text-left hover:bg-accent"
        >
          <Folder className="size-5 shrink-0 text-muted-foreground" aria-hidden />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="truncate font-medium" title={entry.name}>
              {entry.name}
            </span>
            <span className="truncate font-mono text-xs text-muted-foreground" title={entry.procedure_file} data-testid="recent-path">
              {shortenPathStart(entry.procedure_file, RECENT_PATH_CHARS)}
            </span>
          </span>
          <ArrowRight className="size-4 shrink-0 text-muted-foreground" aria-hidden />
        </button>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={menuContentClass}>
          <ContextMenu.Item
            className={itemClass}
            onSelect={() => {
              void remove(entry.procedure_file);
              toast.success(t("removeSuccess"));
            }}
          >
            <Trash2 aria-hidden />
            {t("removeFromHistory")}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

export function RecentList() {
  const t = useTranslations("HomePage.recentSection");
  const recent = useProcedureLibraryStore((s) => s.recentProcedures);
  if (recent.length === 0) return null;
  return (
    <section className="flex flex-col gap-3" data-testid="recent-section">
      <div>
        <h2 className="text-xl font-semibold">{t("title")}</h2>
        <p className="text-sm text-muted-foreground">{t("description")}</p>
      </div>
      <div className="flex flex-col gap-2">
        {recent.map((entry) => (
          <RecentRow key={entry.procedure_file} entry={entry} />
        ))}
      </div>
    </section>
  );
}
