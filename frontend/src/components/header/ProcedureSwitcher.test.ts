import { describe, expect, it } from "vitest";
import { switcherLabel } from "./ProcedureSwitcher";

describe("procedure switcher label", () => {
  it.each([
    [null, false, undefined, "Select Procedure"],
    ["/p/a/procedure.yaml", false, undefined, "Loading..."],
    ["/p/a/procedure.yaml", true, "Demo", "Demo"],
    ["/p/a/board.yaml", true, "", "board.yaml"],
    ["C:\\p\\a\\board.yaml", true, undefined, "board.yaml"],
    ["/", true, undefined, "procedure"],
  ])("%s (loaded %s, name %s) shows %s", (file, loaded, name, label) => {
    expect(switcherLabel(file, loaded, name)).toBe(label);
  });
});
