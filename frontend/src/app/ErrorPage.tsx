// What replaces the whole document when rendering fails. It stands outside
// the language provider, so it reads the language store directly.

import { t } from "../i18n/translate";

export function ErrorPage() {
  return (
    <div className="dark flex h-screen w-screen flex-col items-center justify-center gap-6 bg-[#0a0a0a] p-8 text-center text-[#fafafa]">
      <h1 className="font-mono text-2xl">
        <span className="font-bold">{t("StudioPage", "components.errorPage.tag")}</span> {t("StudioPage", "components.errorPage.title")}
      </h1>
      <img src="/zint-not-found.png" alt="" width={800} height={500} className="h-auto max-w-full" />
      <p className="max-w-md text-sm text-[#a1a1a1]">{t("StudioPage", "components.errorPage.message")}</p>
      <button
        type="button"
        className="rounded-md bg-[#e5e5e5] px-4 py-2 text-sm font-medium text-[#171717] hover:bg-white"
        onClick={() => window.location.reload()}
      >
        {t("StudioPage", "components.errorPage.reload")}
      </button>
    </div>
  );
}
