import { useNavigate } from "react-router";
import { DropdownMenu } from "radix-ui";
import { ChevronsUpDown, FolderOpen, X } from "lucide-react";
import { useTranslations } from "../../i18n/I18nProvider";
import { t } from "../../i18n/translate";
import { HOTKEYS } from "../../lib/hotkeys";
import { HotkeyKeys } from "../HotkeyKeys";
import { useProcedureLibraryStore } from "../../stores/procedure/libraryStore";
import { closeProcedure, openProcedureFile, openProcedureFileDialog, setProcedureFile } from "../../stores/flows/procedure";
import { selectCurrentProcedureState, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useRuntimeStore } from "../../stores/runtimeStore";
import type { ValidationResult } from "../../bindings";
import { isUnreadable } from "../../stores/procedure/errors";
import { MenuItem, MenuLabel, MenuSeparator, itemClass, menuContentClass } from "./menu";

// A file that does not read as a procedure loads as the back end's
// placeholder, whose name is no name of the user's: the header says so in
// the user's language.
export function switcherLabel(file: string | null, hasLoaded: boolean, name: string | undefined, validation?: ValidationResult | null): string {
  if (!file) return t("ProcedureSwitcher", "select");
  if (!hasLoaded) return t("ProcedureSwitcher", "loading");
  if (isUnreadable(validation)) return t("ProcedureSwitcher", "invalidYaml");
  if (name) return name;
  return file.split(/[/\\]/).pop() || t("ProcedureSwitcher", "fallbackName");
}

export function ProcedureSwitcher() {
  const t = useTranslations("ProcedureSwitcher");
  const navigate = useNavigate();
  const file = useProcedureStore((s) => s.procedure_file);
  const entry = useProcedureStore(selectCurrentProcedureState);
  const recent = useProcedureLibraryStore((s) => s.recentProcedures).slice(0, 5);
  const busy = useRuntimeStore((s) => s.execution.isRunning || s.execution.isCleaningUp);
  const router = { navigate: (to: string) => navigate(to) };

  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger
        disabled={busy}
        data-testid="procedure-switcher"
        className="inline-flex h-9 max-w-[14rem] items-center gap-2 rounded-md px-2 text-sm font-medium hover:bg-accent disabled:opacity-50"
      >
        <span className="truncate">{switcherLabel(file, !!entry?.hasLoaded, entry?.config?.name, entry?.validation)}</span>
        <ChevronsUpDown className="size-4 shrink-0 text-muted-foreground" aria-hidden />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content align="start" sideOffset={6} className={`${menuContentClass} w-72`}>
          <MenuItem onSelect={() => void openProcedureFileDialog()}>
            <FolderOpen aria-hidden />
            {t("open.title")}
            <HotkeyKeys chord={HOTKEYS.OPEN_PROCEDURE} />
          </MenuItem>
          {recent.length > 0 && (
            <>
              <MenuSeparator />
              <MenuLabel>{t("recent")}</MenuLabel>
              <DropdownMenu.RadioGroup
                value={file ?? ""}
                onValueChange={(value) => void openProcedureFile(value, setProcedureFile, router)}
              >
                {recent.map((r) => (
                  <DropdownMenu.RadioItem key={r.procedure_file} value={r.procedure_file} className={`${itemClass} pl-6`}>
                    <DropdownMenu.ItemIndicator className="absolute left-2 size-2 rounded-full bg-foreground" />
                    <span className="truncate">{r.name}</span>
                  </DropdownMenu.RadioItem>
                ))}
              </DropdownMenu.RadioGroup>
            </>
          )}
          {file && (
            <>
              <MenuSeparator />
              <MenuItem onSelect={() => void closeProcedure(router)}>
                <X aria-hidden />
                {t("close.title")}
                <HotkeyKeys chord={HOTKEYS.CLOSE_PROCEDURE} />
              </MenuItem>
            </>
          )}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
