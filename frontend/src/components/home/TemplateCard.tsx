import { useTranslations } from "../../i18n/I18nProvider";
import { coverAddress } from "../../lib/templates/templates";

export function TemplateCard({ templateKey, folderId }: { templateKey: string; folderId: string }) {
  const t = useTranslations("Templates");
  return (
    <>
            <div className="flex h-24 items-center justify-center bg-neutral-900">
              <img src={coverAddress(folderId)} alt="" className="max-h-full max-w-full object-contain" onError={(e) => (e.currentTarget.style.visibility = "hidden")} />
            </div>
            <div className="flex flex-col gap-1 p-3">
              <span className="font-medium">{t(`${templateKey}.name`)}</span>
              <span className="text-sm text-muted-foreground">{t(`${templateKey}.description`)}</span>
            </div>
    </>
  );
}
