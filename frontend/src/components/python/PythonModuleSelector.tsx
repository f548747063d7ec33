// Builds a `python` reference from a chosen file and one of its callables.

import { useEffect, useRef, useState } from "react";
import { DropdownMenu } from "radix-ui";
import { ChevronDown, FileCode, FolderOpen, X } from "lucide-react";
import { commands, type PythonCallable } from "../../bindings";
import { dialog } from "../../lib/shell";
import { useTranslations } from "../../i18n/I18nProvider";
import { Field, buttonClass, inputClass, smallIconButtonClass } from "../forms/controls";
import { itemClass, menuContentClass } from "../header/menu";
import { moduleInside, moduleOutside, modulePath, pickCallable, readReference } from "./moduleReference";

export type PythonModuleSelectorProps = {
  value: string;
  onChange(reference: string): void;
  procedureDir: string;
  mode: "function" | "class";
  onOpenEditor?: () => void;
};

const errorText = (error: unknown, fallback: string) =>
  typeof error === "string" ? error : error && typeof error === "object" && "message" in error ? String((error as { message: unknown }).message) : fallback;

export function PythonModuleSelector({ value, onChange, procedureDir, mode, onOpenEditor }: PythonModuleSelectorProps) {
  const t = useTranslations("StudioPage.components.pythonModuleSelector");
  const reference = readReference(value);
  const [callables, setCallables] = useState<PythonCallable[]>([]);
  const [analyzing, setAnalyzing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [external, setExternal] = useState(false);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const run = useRef(0);

  const analyze = async (module: string, wanted: string | null) => {
    const mine = ++run.current;
    if (module === "") {
      setError(null);
      return;
    }
    setAnalyzing(true);
    try {
      const found = (await commands.analyzePythonFile(procedureDir, modulePath(module, procedureDir))).filter((c) => c.type === mode);
      if (mine !== run.current) return;
      setCallables(found);
      if (found.length === 0) {
        setError(mode === "function" ? t("noFunctionsFound") : t("noClassesFound"));
        return;
      }
      setError(null);
      const picked = pickCallable(found, wanted, module);
      if (picked !== null) onChangeRef.current(`${module}:${picked}`);
    } catch (e) {
      if (mine !== run.current) return;
      setCallables([]);
      setError(errorText(e, t("analyzeFailed")));
    } finally {
      if (mine === run.current) setAnalyzing(false);
    }
  };

  // The file is analysed when the module changes (also on first showing).
  useEffect(() => {
    void analyze(reference.module, reference.analyzeWith);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reference.module, procedureDir, mode]);

  const chooseFile = async () => {
    try {
      const chosen = await dialog.open({ multiple: false, directory: false, defaultPath: procedureDir, filters: [{ name: "Python", extensions: ["py"] }] });
      if (typeof chosen !== "string") return;
      const file = chosen.replace(/\\/g, "/");
      const dir = procedureDir.replace(/\\/g, "/");
      let module = moduleInside(file, dir);
      if (module !== null) {
        setExternal(false);
      } else {
        module = moduleOutside(await commands.computeRelativePath(dir, file));
        setExternal(true);
      }
      onChange(module);
      void analyze(module, null);
    } catch (e) {
      console.error("Error selecting file:", e);
    }
  };

  const clear = () => {
    run.current++;
    setCallables([]);
    setError(null);
    setExternal(false);
    onChange("");
  };

  const callableShown = reference.callable;
  return (
    <div className="flex flex-col gap-4" data-testid={`python-selector-${mode}`}>
      <Field label={t("moduleLabel")} description={t("moduleDescription")}>
        <div className="flex items-center gap-1">
          <input readOnly data-testid="python-module" value={reference.module} placeholder={t("modulePlaceholder")} aria-invalid={error !== null} className={`${inputClass} font-mono`} />
          <button type="button" className={smallIconButtonClass} aria-label={t("chooseFile")} title={t("chooseFile")} data-testid="python-choose" onClick={() => void chooseFile()}>
            <FolderOpen aria-hidden />
          </button>
          {onOpenEditor && (
            <button type="button" className={smallIconButtonClass} aria-label={t("openEditor")} title={t("openEditor")} disabled={reference.module === "" || error !== null} onClick={onOpenEditor}>
              <FileCode aria-hidden />
            </button>
          )}
          {reference.module !== "" && (
            <button type="button" className={smallIconButtonClass} aria-label={t("clear")} title={t("clear")} data-testid="python-clear" onClick={clear}>
              <X aria-hidden />
            </button>
          )}
        </div>
        {error !== null && <p className="text-xs text-destructive" data-testid="python-error">{error}</p>}
        {error === null && external && <p className="text-xs text-amber-600 dark:text-amber-400" data-testid="python-external">{t("externalFileWarning")}</p>}
      </Field>
      {reference.module !== "" && (
        <Field label={mode === "function" ? t("functionLabel") : t("classLabel")} description={mode === "function" ? t("functionDescription") : t("classDescription")}>
          <DropdownMenu.Root>
            <DropdownMenu.Trigger className={`${buttonClass} justify-between font-mono`} disabled={analyzing || callables.length === 0} data-testid="python-callable">
              {analyzing ? t("analyzing") : callableShown || (mode === "function" ? t("selectFunction") : t("selectClass"))}
              <ChevronDown aria-hidden />
            </DropdownMenu.Trigger>
            <DropdownMenu.Portal>
              <DropdownMenu.Content align="start" className={menuContentClass}>
                {callables.map((c) => (
                  <DropdownMenu.Item key={c.name} className={`${itemClass} font-mono`} onSelect={() => onChange(`${reference.module}:${c.name}`)}>
                    {c.name}
                  </DropdownMenu.Item>
                ))}
              </DropdownMenu.Content>
            </DropdownMenu.Portal>
          </DropdownMenu.Root>
        </Field>
      )}
    </div>
  );
}
