// The sensors of the sortable lists: a pointer drag from 8 px on, and the
// keyboard. Their options are made once: new options would give every row of
// a list new listeners, and so draw each row again on any change.

import { KeyboardSensor, PointerSensor, useSensor, useSensors, type Modifier } from "@dnd-kit/core";
import { sortableKeyboardCoordinates } from "@dnd-kit/sortable";
import { restrictToVerticalAxis } from "@dnd-kit/modifiers";

const POINTER = { activationConstraint: { distance: 8 } };
const KEYBOARD = { coordinateGetter: sortableKeyboardCoordinates };
export const VERTICAL: Modifier[] = [restrictToVerticalAxis];

export function useSortableSensors() {
  return useSensors(useSensor(PointerSensor, POINTER), useSensor(KeyboardSensor, KEYBOARD));
}
