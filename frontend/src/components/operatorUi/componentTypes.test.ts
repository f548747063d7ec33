import { describe, expect, it } from "vitest";
import { catalogOf, lookup } from "../../i18n/catalogs";
import { filterTypes, imagePathFor, newSheetComponent, newStandaloneComponent, readSelection, resolveImageSrc } from "./componentTypes";

const text = (k: string) => lookup(catalogOf("en"), `StudioPage.sheets.addUiComponentSheet.components.${k}`)!;
const texts = { label: (t: string) => text(`${t}.label`), description: (t: string) => text(`${t}.description`) };

describe("component types", () => {
  it("filters by label, description or type name", () => {
    expect(filterTypes("image", texts)).toEqual(["image_choice", "image_checklist", "image"]);
    expect(filterTypes("xyz", texts)).toEqual([]);
    expect(filterTypes("  ", texts)).toHaveLength(14);
  });

  it("makes stand-alone keys from the type name", () => {
    const first = newStandaloneComponent("radio", []);
    const second = newStandaloneComponent("radio", [first]);
    expect(first).toMatchObject({ key: "radio", required: false, options: [{ value: "option_1", label: "Option 1" }, { value: "option_2", label: "Option 2" }] });
    expect(second.key).toMatch(/^radio_[0-9a-z]{3}$/);
    expect(newStandaloneComponent("image_choice", []).options?.[0]).toEqual({ value: "option_1", label: "Option 1", image: "" });
    expect(newStandaloneComponent("slider", []).options).toBeUndefined();
  });

  it("gives sheet components their defaults", () => {
    expect(newSheetComponent("slider", [])).toMatchObject({ key: "slider", min: 0, max: 100, step: 1, required: true, trim: true, is_input: true, options: null });
    expect(newSheetComponent("text", [])).toMatchObject({ required: false, min: null });
    expect(newSheetComponent("progress", [])).toMatchObject({ required: false, min: 0, max: 100, step: null });
    // Keys from the type name, numbered past the phase's own; choices start with two options.
    const radio = newSheetComponent("radio", [{ type: "radio", key: "radio" }, { type: "text", key: "radio_2" }]);
    expect(radio).toMatchObject({ key: "radio_3", options: [{ value: "option_1", label: "Option 1" }, { value: "option_2", label: "Option 2" }] });
  });

  it("reads a default selection", () => {
    expect(readSelection("a, b,, ")).toEqual(["a", "b"]);
    expect(readSelection(["x"])).toEqual(["x"]);
    expect(readSelection(3)).toEqual([]);
  });

  it("resolves images and writes chosen ones relative to the folder", () => {
    expect(resolveImageSrc("", "/p")).toBeNull();
    expect(resolveImageSrc("https://x/y.png", "/p")).toBe("https://x/y.png");
    expect(resolveImageSrc("data:image/png;base64,AA", "/p")).toBe("data:image/png;base64,AA");
    expect(resolveImageSrc("img/a.png", "/p")).toContain(encodeURIComponent("/p/img/a.png"));
    expect(resolveImageSrc("C:/a.png", "/p")).toContain(encodeURIComponent("C:/a.png"));
    expect(imagePathFor("/p/img/a.png", "/p")).toBe("img/a.png");
    expect(imagePathFor("/pp/a.png", "/p")).toBe("/pp/a.png");
    expect(imagePathFor("/other/a.png", "/p")).toBe("/other/a.png");
  });
});
