import { useEffect } from "react";
import { ArrowUpRight, BookOpen, FolderGit2, FolderOpen, MessageCircle, Plus } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { deploymentSettings } from "../../lib/config";
import { opener } from "../../lib/shell";
import { createProcedureFileDialog, openProcedureFileDialog, setProcedureFile } from "../../stores/flows/procedure";
import { RecentList } from "./RecentList";
import { TemplateGrid } from "./TemplateGrid";

function HelpCard({ label, icon, href }: { label: string; icon: React.ReactNode; href: string }) {
  return (
    <button type="button" onClick={() => void opener.openUrl(href)} className="flex items-center gap-3 rounded-lg border px-4 py-3 text-left hover:bg-accent">
      {icon}
      <span className="flex-1 font-medium">{label}</span>
      <ArrowUpRight className="size-4 text-muted-foreground" aria-hidden />
    </button>
  );
}

export function HomePage() {
  const t = useTranslations("HomePage");
  const links = deploymentSettings().helpLinks;

  useEffect(() => setProcedureFile(null), []);

  return (
    <div className="flex flex-col gap-10" data-testid="home-page">
      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-3">
          <h1 className="text-3xl font-semibold tracking-tight">{t("studioTitle")}</h1>
          <span className="rounded-full bg-sky-100 px-2 py-0.5 text-xs font-medium text-sky-700 dark:bg-sky-900 dark:text-sky-200">{t("preview")}</span>
        </div>
        <p className="text-muted-foreground">{t("description")}</p>
      </div>

      <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
        <button
          type="button"
          onClick={() => void createProcedureFileDialog()}
          className="flex h-20 items-center justify-center gap-2 rounded-lg bg-primary text-lg font-medium text-primary-foreground hover:opacity-90"
        >
          <Plus className="size-5" aria-hidden />
          {t("createProcedure")}
        </button>
        <button
          type="button"
          onClick={() => void openProcedureFileDialog()}
          className="flex h-20 items-center justify-center gap-2 rounded-lg border text-lg font-medium hover:bg-accent"
        >
          <FolderOpen className="size-5" aria-hidden />
          {t("openProcedure")}
        </button>
      </div>

      <RecentList />

      <section className="flex flex-col gap-3">
        <div>
          <h2 className="text-xl font-semibold">{t("helpSection.title")}</h2>
          <p className="text-sm text-muted-foreground">{t("helpSection.description")}</p>
        </div>
        <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
          <HelpCard label={t("helpSection.docs")} href={links.docs} icon={<BookOpen className="size-5 text-blue-500" aria-hidden />} />
          <HelpCard label={t("helpSection.discord")} href={links.discord} icon={<MessageCircle className="size-5 text-indigo-500" aria-hidden />} />
          <HelpCard label={t("helpSection.github")} href={links.github} icon={<FolderGit2 className="size-5 text-slate-500" aria-hidden />} />
        </div>
      </section>

      <section className="flex flex-col gap-3">
        <div>
          <h2 className="text-xl font-semibold">{t("templatesSection.title")}</h2>
          <p className="text-sm text-muted-foreground">{t("templatesSection.description")}</p>
        </div>
        <TemplateGrid />
      </section>
    </div>
  );
}
