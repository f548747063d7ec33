// The form of one operator-interface component, by type.

import { Plus, Trash2, X } from "lucide-react";
import type { ProcedureComponentValue, SelectOption } from "../../bindings";
import { useTranslations } from "../../i18n/I18nProvider";
import { Field, NativeSelect, Switch, TextArea, TextInput, buttonClass, smallIconButtonClass } from "../forms/controls";
import { KeyApplyButton } from "../forms/KeyApplyButton";
import { KeyInput } from "../forms/KeyInput";
import { NumberField } from "../forms/NumberField";
import { BindToField } from "./BindToField";
import { ImagePathField, SizeField, Thumbnail } from "./ImagePathField";
import { isInputType, nextOption, readSelection, type EditorComponent } from "./componentTypes";

export type ComponentFormProps = {
  component: EditorComponent;
  onChange(c: EditorComponent): void;
  // Saves after the change just made (the owner's deferred save).
  onSave(): void;
  procedureDir: string;
  measurementKeys: string[];
  subUnits: { key: string; label: string }[];
  onRemove(): void;
};

const PLACEHOLDER_TYPES = ["text_input", "number_input", "textarea", "select", "image", "image_choice", "image_checklist"];
const OPTION_TYPES = ["select", "multiselect", "radio", "checklist", "switch", "image_choice", "image_checklist"];
const IMAGE_OPTION_TYPES = ["image_choice", "image_checklist"];
const SIZE_TYPES = ["image", ...IMAGE_OPTION_TYPES];
const ASPECTS = ["square", "16/9", "4/3", "3/4", "2/3", "9/16", "auto"];
const FITS = ["contain", "cover", "fill"];
const TEXT_SIZES = ["xs", "sm", "base", "lg", "xl"];
const COLORS = ["default", "zinc", "red", "orange", "yellow", "green", "lime", "sky", "blue", "violet", "purple", "pink"];
const FONTS = ["default", "monospace"];
const NO_BINDING_TYPES = ["image", "text", "progress"];

const CONFIG_EDITOR = "StudioPage.components.configEditor";

const text = (v: string) => (v === "" ? null : v);

export function ComponentForm({ component: c, onChange, onSave, procedureDir, measurementKeys, subUnits, onRemove }: ComponentFormProps) {
  const t = useTranslations("StudioPage.components.componentFormFields");
  const tc = useTranslations(CONFIG_EDITOR);
  const set = (patch: Partial<EditorComponent>) => onChange({ ...c, ...patch });
  const setNow = (patch: Partial<EditorComponent>) => (set(patch), onSave());
  const type = c.type;
  const options = c.options ?? [];
  const setOption = (i: number, patch: Partial<SelectOption>) => set({ options: options.map((o, j) => (j === i ? { ...o, ...patch } : o)) });
  const numberField = (field: "min" | "max" | "step" | "default_value", placeholder?: string, shownDefault?: number) => (
    <NumberField
      data-testid={`component-${field}`}
      value={typeof c[field] === "number" ? (c[field] as number) : (shownDefault ?? null)}
      placeholder={placeholder}
      onValueChange={(v) => set({ [field]: v })}
      onBlur={onSave}
    />
  );

  const switchLabels = () => {
    const trueLabel = options.find((o) => o.value === "true")?.label ?? "";
    const falseLabel = options.find((o) => o.value === "false")?.label ?? "";
    const write = (tl: string, fl: string) => set({ options: [{ value: "true", label: tl }, { value: "false", label: fl }] });
    return (
      <div className="grid grid-cols-2 gap-2">
        <Field label={t("falseLabel")}>
          <TextInput value={falseLabel} placeholder={t("noPlaceholder")} onChange={(e) => write(trueLabel, e.target.value)} onBlur={onSave} />
        </Field>
        <Field label={t("trueLabel")}>
          <TextInput value={trueLabel} placeholder={t("yesPlaceholder")} onChange={(e) => write(e.target.value, falseLabel)} onBlur={onSave} />
        </Field>
      </div>
    );
  };

  const optionRows = () => (
    <div className="flex flex-col gap-2" data-testid="component-options">
      {options.length > 0 && (
        <div className="grid grid-cols-[1fr_1fr_2rem] gap-2 text-xs font-medium text-muted-foreground">
          <span>{t("optionsKeys")}</span>
          <span>{t("optionsLabels")}</span>
        </div>
      )}
      {options.length === 0 && <p className="text-xs text-muted-foreground">{t("noOptions")}</p>}
      {options.map((o, i) => (
        <div key={i} className="flex flex-col gap-1">
          <div className="flex items-center gap-2">
            {IMAGE_OPTION_TYPES.includes(type) && <Thumbnail source={o.image} procedureDir={procedureDir} />}
            <TextInput className="font-mono" value={o.value} placeholder={t("valuePlaceholder")} onChange={(e) => setOption(i, { value: e.target.value })} onBlur={onSave} />
            <TextInput value={o.label} placeholder={t("labelPlaceholder")} onChange={(e) => setOption(i, { label: e.target.value })} onBlur={onSave} />
            <button type="button" className={smallIconButtonClass} aria-label={t("removeOption")} onClick={() => setNow({ options: options.filter((_, j) => j !== i) })}>
              <Trash2 aria-hidden />
            </button>
          </div>
          {IMAGE_OPTION_TYPES.includes(type) && (
            <ImagePathField value={o.image ?? ""} placeholder="./images/example.png" procedureDir={procedureDir} onChange={(image) => setOption(i, { image })} onCommit={onSave} />
          )}
        </div>
      ))}
      <button type="button" className={`${buttonClass} self-start`} data-testid="component-add-option" onClick={() => setNow({ options: [...options, nextOption(options.length)] })}>
        <Plus aria-hidden />
        {t("addOption")}
      </button>
    </div>
  );

  const choice = (label: string, value: string, values: string[], names: (v: string) => string, field: "aspect" | "fit" | "size" | "color" | "font") => (
    <Field label={label}>
      <NativeSelect data-testid={`component-${field}`} value={value} onChange={(e) => setNow({ [field]: e.target.value })}>
        {values.map((v) => (
          <option key={v} value={v}>
            {names(v)}
          </option>
        ))}
      </NativeSelect>
    </Field>
  );

  const defaultValue = () => {
    const dv = c.default_value;
    switch (type) {
      case "image":
        return null;
      case "progress":
      case "number_input":
      case "slider":
        return <Field label={t("defaultValue")}>{numberField("default_value")}</Field>;
      case "text":
        return (
          <Field label={t("defaultValue")}>
            <TextArea value={typeof dv === "string" ? dv : ""} placeholder={t("staticTextPlaceholder")} onChange={(e) => set({ default_value: e.target.value })} onBlur={onSave} />
          </Field>
        );
      case "switch":
        return (
          <Field label={t("defaultValue")}>
            <NativeSelect value={dv === true || dv === "true" ? "true" : dv === false || dv === "false" ? "false" : ""} onChange={(e) => setNow({ default_value: e.target.value })}>
              <option value="">{t("noneSelected")}</option>
              <option value="true">{t("true")}</option>
              <option value="false">{t("false")}</option>
            </NativeSelect>
          </Field>
        );
      case "radio":
      case "select":
        return (
          <Field label={t("defaultValue")}>
            {options.length === 0 ? (
              <p className="text-xs text-muted-foreground">{t("addOptionsFirst")}</p>
            ) : (
              <NativeSelect value={typeof dv === "string" ? dv : ""} onChange={(e) => setNow({ default_value: e.target.value })}>
                <option value="">{t("noneSelected")}</option>
                {options.map((o, i) => (
                  <option key={i} value={o.value}>
                    {o.label || o.value}
                  </option>
                ))}
              </NativeSelect>
            )}
          </Field>
        );
      case "multiselect":
      case "checklist": {
        const selected = readSelection(dv);
        const write = (list: string[]) => setNow({ default_value: list.join(",") as ProcedureComponentValue });
        return (
          <Field label={t("defaultSelectedValues")}>
            {options.length === 0 ? (
              <p className="text-xs text-muted-foreground">{t("addOptionsFirst")}</p>
            ) : (
              <div className="flex flex-col gap-2">
                <div className="flex flex-wrap gap-1" data-testid="default-badges">
                  {selected.map((v) => (
                    <span key={v} className="inline-flex items-center gap-1 rounded-md bg-secondary px-1.5 py-0.5 text-xs" data-testid={`default-badge-${v}`}>
                      {options.find((o) => o.value === v)?.label || v}
                      <button type="button" aria-label={`${v} ×`} data-testid={`default-remove-${v}`} onClick={() => write(selected.filter((s) => s !== v))}>
                        <X className="size-3" aria-hidden />
                      </button>
                    </span>
                  ))}
                </div>
                <NativeSelect value="" onChange={(e) => e.target.value !== "" && write([...selected, e.target.value])}>
                  <option value="">{t("addOption")}</option>
                  {options
                    .filter((o) => !selected.includes(o.value))
                    .map((o, i) => (
                      <option key={i} value={o.value}>
                        {o.label || o.value}
                      </option>
                    ))}
                </NativeSelect>
              </div>
            )}
          </Field>
        );
      }
      case "text_input":
        return (
          <div className="grid grid-cols-[6rem_1fr_6rem] gap-2">
            <Field label={t("prefix")}>
              <TextInput value={c.prefix ?? ""} placeholder="$" onChange={(e) => set({ prefix: text(e.target.value) })} onBlur={onSave} />
            </Field>
            <Field label={t("defaultValue")}>
              <TextInput value={typeof dv === "string" ? dv : dv === null || dv === undefined ? "" : String(dv)} onChange={(e) => set({ default_value: e.target.value })} onBlur={onSave} />
            </Field>
            <Field label={t("suffix")}>
              <TextInput value={c.suffix ?? ""} placeholder="kg" onChange={(e) => set({ suffix: text(e.target.value) })} onBlur={onSave} />
            </Field>
          </div>
        );
      default:
        return (
          <Field label={t("defaultValue")}>
            <TextInput value={dv === null || dv === undefined ? "" : String(dv)} onChange={(e) => set({ default_value: e.target.value })} onBlur={onSave} />
          </Field>
        );
    }
  };

  return (
    <div className="flex flex-col gap-4" data-testid={`component-form-${c.key}`}>
      <div className="flex flex-col gap-3">
        <Field label={t("key")}>
          <KeyInput data-testid="component-key" value={c.key} onChange={(key) => set({ key })} onBlur={onSave} action={<KeyApplyButton name={c.label || type} currentKey={c.key} onApply={(key) => setNow({ key })} />} />
        </Field>
        {type !== "text" && (
          <>
            <Field label={t("label")}>
              <TextInput data-testid="component-label" value={c.label ?? ""} onChange={(e) => set({ label: text(e.target.value) })} onBlur={onSave} />
            </Field>
            <Field label={t("description")}>
              <TextArea value={c.description ?? ""} placeholder={t("descriptionPlaceholder")} onChange={(e) => set({ description: text(e.target.value) })} onBlur={onSave} />
            </Field>
          </>
        )}
        {PLACEHOLDER_TYPES.includes(type) && (
          <Field label={t("placeholder")}>
            <TextInput value={c.placeholder ?? ""} onChange={(e) => set({ placeholder: text(e.target.value) })} onBlur={onSave} />
          </Field>
        )}
        {type === "textarea" && (
          <Field label={t("rows")}>
            <TextInput type="number" min={1} placeholder="3" value={c.rows ?? ""} onChange={(e) => set({ rows: e.target.value === "" ? null : Number(e.target.value) })} onBlur={onSave} />
          </Field>
        )}
        {type === "switch" && switchLabels()}
        {OPTION_TYPES.includes(type) && type !== "switch" && optionRows()}
        {SIZE_TYPES.includes(type) && (
          <div className="grid grid-cols-2 gap-2">
            <Field label={t("width")}>
              <div className="flex items-center gap-1">
                <TextInput
                  type="number"
                  min={1}
                  data-testid="component-width"
                  placeholder="100"
                  value={(c.width ?? "").replace(/%$/, "")}
                  onChange={(e) => set({ width: e.target.value === "" ? null : `${e.target.value}%` })}
                  onBlur={onSave}
                />
                <span className="text-sm text-muted-foreground">%</span>
              </div>
            </Field>
            {type === "image" && (
              <Field label={t("height")}>
                <SizeField testId="component-height" value={c.height} placeholder={t("heightPlaceholder")} onChange={(height) => set({ height })} onCommit={onSave} />
              </Field>
            )}
            {choice(t("aspectRatio"), c.aspect ?? "square", ASPECTS, (v) => (v === "square" ? t("aspects.square") : v === "auto" ? t("aspects.auto") : v), "aspect")}
            {type !== "image" && (
              <Field label={t("columns")}>
                <TextInput type="number" min={1} max={6} placeholder={t("columnsAuto")} value={c.columns ?? ""} onChange={(e) => set({ columns: e.target.value === "" ? null : Number(e.target.value) })} onBlur={onSave} />
              </Field>
            )}
            {choice(t("objectFit"), c.fit ?? "contain", FITS, (v) => t(`fits.${v}`), "fit")}
          </div>
        )}
        {type === "text" && (
          <div className="grid grid-cols-3 gap-2">
            {choice(t("size"), c.size ?? "base", TEXT_SIZES, (v) => t(`sizes.${v}`), "size")}
            {choice(t("color"), c.color ?? "default", COLORS, (v) => t(`colors.${v}`), "color")}
            {choice(t("font"), c.font ?? "default", FONTS, (v) => t(`fonts.${v}`), "font")}
          </div>
        )}
        {type === "progress" && (
          <div className="grid grid-cols-2 gap-2">
            <Field label={t("min")}>{numberField("min", "0", 0)}</Field>
            <Field label={t("max")}>{numberField("max", "100", 100)}</Field>
          </div>
        )}
      </div>
      {isInputType(type) && (
        <div className="flex flex-col gap-3 border-t pt-4">
          <div className="flex items-center justify-between">
            <span className="text-sm font-medium">{t("required")}</span>
            <Switch checked={c.required === true} onCheckedChange={(required) => setNow({ required })} label={t("required")} />
          </div>
          {(type === "text_input" || type === "textarea") && (
            <>
              <div className="flex items-center justify-between">
                <span className="text-sm font-medium">{t("trim")}</span>
                <Switch checked={c.trim !== false} onCheckedChange={(trim) => setNow({ trim })} label={t("trim")} />
              </div>
              <div className="grid grid-cols-3 gap-2">
                <Field label={t("minLength")}>
                  <NumberField value={c.min_length} decimals={0} allowNegative={false} placeholder="0" onValueChange={(v) => set({ min_length: v })} onBlur={onSave} />
                </Field>
                <Field label={t("maxLength")}>
                  <NumberField value={c.max_length} decimals={0} allowNegative={false} placeholder={t("noLimit")} onValueChange={(v) => set({ max_length: v })} onBlur={onSave} />
                </Field>
                <Field label={t("pattern")}>
                  <TextInput className="font-mono" value={c.pattern ?? ""} placeholder="^[A-Z]{3}[0-9]{3}$" onChange={(e) => set({ pattern: text(e.target.value) })} onBlur={onSave} />
                </Field>
              </div>
            </>
          )}
          {(type === "slider" || type === "number_input") && (
            <div className="grid grid-cols-3 gap-2">
              <Field label={t("min")}>{numberField("min")}</Field>
              <Field label={t("max")}>{numberField("max")}</Field>
              <Field label={t("step")}>{numberField("step")}</Field>
            </div>
          )}
        </div>
      )}
      <div className="flex flex-col gap-3 border-t pt-4">
        {type === "image" && (
          <Field label={t("imageSource")}>
            <ImagePathField
              testId="component-image-source"
              value={typeof c.default_value === "string" ? c.default_value : ""}
              placeholder={t("imageSourcePlaceholder")}
              procedureDir={procedureDir}
              onChange={(v) => set({ default_value: v })}
              onCommit={onSave}
            />
          </Field>
        )}
        {defaultValue()}
        {!NO_BINDING_TYPES.includes(type) && <BindToField value={c.bind ?? ""} onChange={(bind) => setNow({ bind })} measurementKeys={measurementKeys} subUnits={subUnits} />}
      </div>
      <button type="button" className={`${buttonClass} self-start text-destructive`} data-testid="component-remove" onClick={onRemove}>
        <Trash2 aria-hidden />
        {tc("button.removeComponent")}
      </button>
    </div>
  );
}
