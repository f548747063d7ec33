import { afterEach, describe, expect, it, vi } from "vitest";
import { ensureCatalog } from "./catalogs";
import { formatMessage, t, translatePlain } from "./translate";
import { useI18nStore } from "./i18nStore";

await Promise.all([ensureCatalog("fr"), ensureCatalog("de")]);

afterEach(() => {
  useI18nStore.setState({ i18n: "en", isLoaded: false });
  vi.restoreAllMocks();
});

describe("stand-alone translator", () => {
  it("uses the language in force", () => {
    useI18nStore.setState({ i18n: "fr" });
    expect(t("Python", "toast.venvDeleted")).toBe("Environnement virtuel supprimé");
    useI18nStore.setState({ i18n: "de" });
    expect(t("StudioStoreErrors", "failedToSaveSettings")).toBe("Einstellungen konnten nicht gespeichert werden");
  });

  it.each([
    ["Python", "toast.noSuchKey", "Translation key not found: Python.toast.noSuchKey", "toast.noSuchKey"],
    ["Python", "toast", "Translation key not found: Python.toast", "toast"],
    ["NoSuchNamespace", "title", "Translation namespace not found: NoSuchNamespace", "title"],
  ])("returns the relative key on a miss (%s %s) and logs it", (ns, key, logged, shown) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(t(ns, key)).toBe(shown);
    expect(log).toHaveBeenCalledWith(logged);
  });

  it("fills every occurrence, leaves unfilled placeholders and unquotes doubled apostrophes", () => {
    const catalog = { N: { twice: "{x} and {x}, {y}", quoted: "Sub-unit ''{serial}'' not found" } };
    expect(translatePlain(catalog, "N", "twice", { x: 1 })).toBe("1 and 1, {y}");
    expect(translatePlain(catalog, "N", "quoted", { serial: "SN-7" })).toBe("Sub-unit 'SN-7' not found");
  });
});

describe("component translator", () => {
  it("shows a quoted placeholder between single apostrophes, as the stand-alone one does", () => {
    for (const l of ["en", "fr", "de"] as const) {
      const icu = formatMessage(l, "DashboardUpload.subUnitNotFound", { serial: "SN-7" });
      expect(icu).toContain("'SN-7'");
      useI18nStore.setState({ i18n: l });
      expect(t("DashboardUpload", "subUnitNotFound", { serial: "SN-7" })).toBe(icu);
    }
  });

  it("shows the full key path of a missing key and reports it", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(formatMessage("en", "HomePage.noSuchKey")).toBe("HomePage.noSuchKey");
    expect(log).toHaveBeenCalled();
  });
});
