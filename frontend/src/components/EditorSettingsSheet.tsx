// The editor settings: how a drag of phases treats their dependencies.

import { Settings2 } from "lucide-react";
import { useTranslations } from "../i18n/I18nProvider";
import { useEditorSettingsStore } from "../stores/editorSettingsStore";
import { SheetLayout } from "./sheet/SheetLayout";

export function EditorSettingsSheet() {
  const t = useTranslations("EditorSettingsSheet");
  const open = useEditorSettingsStore((s) => s.sheetOpen);
  const sequential = useEditorSettingsStore((s) => s.settings.sequential_dependencies);
  const choices = [
    { id: "sequential", value: true },
    { id: "parallel", value: false },
  ] as const;
  return (
    <SheetLayout
      open={open}
      onOpenChange={(next) => useEditorSettingsStore.getState().setSheetOpen(next)}
      title={t("title")}
      description={t("description")}
      icon={<Settings2 />}
    >
      <section className="flex flex-col gap-3 px-4" data-testid="editor-settings-dependencies">
        <h3 className="text-sm font-semibold">{t("dependencies.title")}</h3>
        <div>
          <p className="text-sm font-medium">{t("dependencies.editing.label")}</p>
          <p className="text-xs text-muted-foreground">{t("dependencies.editing.description")}</p>
        </div>
        <div role="radiogroup" aria-label={t("dependencies.editing.label")} className="grid grid-cols-2 gap-2">
          {choices.map(({ id, value }) => {
            const chosen = sequential === value;
            return (
              <button
                key={id}
                type="button"
                role="radio"
                aria-checked={chosen}
                data-testid={`editing-${id}`}
                onClick={() => void useEditorSettingsStore.getState().updateSetting("sequential_dependencies", value)}
                className={`flex flex-col items-start gap-1 rounded-lg border p-3 text-left ${chosen ? "border-primary bg-accent" : "hover:bg-accent/50"}`}
              >
                <span className="text-sm font-medium">{t(`dependencies.editing.${id}.title`)}</span>
                <span className="text-xs text-muted-foreground">{t(`dependencies.editing.${id}.description`)}</span>
              </button>
            );
          })}
        </div>
      </section>
    </SheetLayout>
  );
}
