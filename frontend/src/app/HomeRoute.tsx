import { useTranslations } from "../i18n/I18nProvider";

// The home page proper (create, open, recent, templates) comes next; the
// frame shows its title until then.
export function HomeRoute() {
  const t = useTranslations("HomePage");
  return (
    <div className="flex flex-col gap-2">
      <h1 className="text-3xl font-semibold tracking-tight">{t("studioTitle")}</h1>
      <p className="text-muted-foreground">{t("description")}</p>
    </div>
  );
}
