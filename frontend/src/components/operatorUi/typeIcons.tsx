// One icon per component type.

import type { LucideIcon } from "lucide-react";
import { ChevronDownSquare, CircleDot, Hash, Image, Images, ListChecks, ListFilter, Loader, SlidersHorizontal, TextCursorInput, ToggleLeft, Type, WrapText, LayoutGrid } from "lucide-react";
import type { EditableType } from "./componentTypes";

export const TYPE_ICONS: Record<EditableType, LucideIcon> = {
  text_input: TextCursorInput,
  textarea: WrapText,
  number_input: Hash,
  switch: ToggleLeft,
  slider: SlidersHorizontal,
  radio: CircleDot,
  checklist: ListChecks,
  select: ChevronDownSquare,
  multiselect: ListFilter,
  image_choice: Images,
  image_checklist: LayoutGrid,
  text: Type,
  image: Image,
  progress: Loader,
};


