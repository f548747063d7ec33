// The component types the editor offers, the new components it makes and
// where a component's image comes from.

import type { ProcedureUiComponent, SelectOption, UIComponentType } from "../../bindings";
import { convertFileSrc } from "../../lib/shell";
import { readSelection } from "../../lib/prompts/values";

// The default selection of a multiselect or checklist.
export { readSelection };

export type EditableType = Exclude<UIComponentType, "artificial_horizon">;
export type EditorComponent = ProcedureUiComponent & { is_input?: boolean };

export const INPUT_TYPES: EditableType[] = [
  "text_input",
  "textarea",
  "number_input",
  "switch",
  "slider",
  "radio",
  "checklist",
  "select",
  "multiselect",
  "image_choice",
  "image_checklist",
];
export const DISPLAY_TYPES: EditableType[] = ["text", "image", "progress"];
export const EDITABLE_TYPES: EditableType[] = [...INPUT_TYPES, ...DISPLAY_TYPES];

export const isInputType = (type: string) => (INPUT_TYPES as string[]).includes(type);
export const isListed = (c: ProcedureUiComponent) => (EDITABLE_TYPES as string[]).includes(c.type);

export type TypeTexts = { label(type: EditableType): string; description(type: EditableType): string };

// A blank query keeps every type; otherwise the label or description holds
// it (any case) or the type name holds it in lower case.
export function filterTypes(query: string, texts: TypeTexts): EditableType[] {
  const q = query.trim();
  if (q === "") return EDITABLE_TYPES;
  const lower = q.toLowerCase();
  return EDITABLE_TYPES.filter(
    (type) => texts.label(type).toLowerCase().includes(lower) || texts.description(type).toLowerCase().includes(lower) || type.includes(lower),
  );
}

const RANGE_DEFAULTS: Partial<Record<EditableType, Partial<EditorComponent>>> = {
  slider: { min: 0, max: 100, step: 1 },
  progress: { min: 0, max: 100 },
};

// A component added in the phase sheet: complete enough to load as it is.
// Its key comes from its name as the key button derives it (no label yet:
// the type name), numbered while the phase has that key; the choice types
// start with two options.
export function newSheetComponent(type: EditableType, existing: ProcedureUiComponent[]): EditorComponent {
  const taken = new Set(existing.map((c) => c.key));
  let key: string = type;
  for (let n = 2; taken.has(key); n++) key = `${type}_${n}`;
  return {
    type,
    key,
    label: null,
    description: null,
    placeholder: null,
    required: isInputType(type),
    bind: null,
    default_value: null,
    min_length: null,
    max_length: null,
    pattern: null,
    prefix: null,
    suffix: null,
    trim: true,
    rows: null,
    min: null,
    max: null,
    step: null,
    options: starterOptions(type),
    columns: null,
    width: null,
    height: null,
    aspect: null,
    fit: null,
    size: null,
    color: null,
    font: null,
    ...RANGE_DEFAULTS[type],
    is_input: true,
  };
}

const TWO_OPTION_TYPES: EditableType[] = ["radio", "select", "checklist", "multiselect"];
const IMAGE_OPTION_TYPES: EditableType[] = ["image_choice", "image_checklist"];

function randomSuffix(random: () => number): string {
  const alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  let out = "";
  for (let i = 0; i < 3; i++) out += alphabet[Math.floor(random() * alphabet.length)];
  return out;
}

// The first options of a new component of a choice type; none for others.
function starterOptions(type: EditableType): SelectOption[] | null {
  const options = [
    { value: "option_1", label: "Option 1" },
    { value: "option_2", label: "Option 2" },
  ];
  if (TWO_OPTION_TYPES.includes(type)) return options;
  if (IMAGE_OPTION_TYPES.includes(type)) return options.map((o) => ({ ...o, image: "" }));
  return null;
}

// A component added from the stand-alone sheet: the type name as key while
// the phase has no component of that type, else with a random suffix.
export function newStandaloneComponent(type: EditableType, existing: ProcedureUiComponent[], random = Math.random): ProcedureUiComponent {
  const key = existing.some((c) => c.type === type) ? `${type}_${randomSuffix(random)}` : type;
  const component: ProcedureUiComponent = { type, key, required: false };
  const options = starterOptions(type);
  if (options) component.options = options;
  return component;
}

export function nextOption(count: number) {
  const n = count + 1;
  return { value: `option_${n}`, label: `Option ${n}` };
}

export const isAbsolutePath = (p: string) => p.startsWith("/") || /^[A-Za-z]:/.test(p);

// The address a thumbnail loads: web and data addresses as they are, local
// paths (relative ones from the procedure folder) through the asset scheme.
export function resolveImageSrc(source: string | null | undefined, procedureDir: string): string | null {
  if (!source) return null;
  if (/^(https?:\/\/|data:)/.test(source)) return source;
  const local = isAbsolutePath(source) ? source : `${procedureDir.replace(/[\\/]+$/, "")}/${source}`;
  return convertFileSrc(local);
}

// A chosen image inside the procedure folder is written relative to it.
export function imagePathFor(chosen: string, procedureDir: string): string {
  const dir = procedureDir.replace(/[\\/]+$/, "");
  if (dir !== "" && chosen.startsWith(dir) && (chosen[dir.length] === "/" || chosen[dir.length] === "\\")) return chosen.slice(dir.length + 1);
  return chosen;
}

export function moveItem<T>(list: T[], from: number, to: number): T[] {
  const out = [...list];
  out.splice(to, 0, ...out.splice(from, 1));
  return out;
}
