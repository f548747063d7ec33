import { describe, expect, it } from "vitest";
import { chordCaps, HOTKEYS } from "./hotkeys";

describe("key caps", () => {
  it.each([
    [HOTKEYS.ZOOM_IN, ["Ctrl", "="]],
    [HOTKEYS.ZOOM_OUT, ["Ctrl", "-"]],
    [HOTKEYS.RUN_AGAIN, ["Ctrl", "⇧", "⏎"]],
    [HOTKEYS.KILL, ["Ctrl", "⌫"]],
    [HOTKEYS.FULLSCREEN, ["F11"]],
    ["Control+Alt+Escape", ["⌃", "⌥", "Esc"]],
    ["$mod++", ["Ctrl", "+"]],
    [undefined, []],
    ["", []],
  ])("%j shows %j", (chord, caps) => {
    expect(chordCaps(chord)).toEqual(caps);
  });
});
