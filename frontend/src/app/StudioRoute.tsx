import { useSearchParams } from "react-router";
import { useTranslations } from "../i18n/I18nProvider";

// The procedure studio ("/studio?procedure=<path>") comes with the studio
// store; the frame shows the waiting state until then.
export function StudioRoute() {
  const t = useTranslations("StudioPage.waiting");
  const [params] = useSearchParams();
  const procedure = params.get("procedure");
  return (
    <div className="flex flex-col gap-2">
      <h1 className="text-xl font-semibold">{t("title")}</h1>
      <p className="text-muted-foreground">{t("description")}</p>
      {procedure && <p className="selectable font-mono text-xs text-muted-foreground">{procedure}</p>}
    </div>
  );
}
