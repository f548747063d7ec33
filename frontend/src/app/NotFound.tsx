import { useEffect } from "react";
import { useTranslations } from "../i18n/I18nProvider";

export function NotFound() {
  const t = useTranslations("StudioPage.components.notFound");
  const message = t("message");
  useEffect(() => {
    const previous = document.title;
    document.title = `404: ${message}`;
    return () => {
      document.title = previous;
    };
  }, [message]);
  return (
    <div className="flex min-h-[50vh] items-center justify-center">
      <h1 className="mr-5 border-r pr-6 text-2xl font-medium">404</h1>
      <h2 className="text-sm">{message}</h2>
    </div>
  );
}
