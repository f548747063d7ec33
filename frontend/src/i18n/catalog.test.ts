// The catalog check: the three catalogs hold exactly the listed keys, the
// same placeholders per key, texts that parse as ICU and read the same
// through both translators, and every key the code asks for.

import { describe, expect, it } from "vitest";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { IntlMessageFormat } from "intl-messageformat";
import { ensureCatalog, LANGUAGES, lookup, type Catalog, type Language } from "./catalogs";
import { formatMessage, translatePlain } from "./translate";

const here = new URL(".", import.meta.url).pathname;
const srcRoot = join(here, "..");

// The keys the later screens add to the listed ones.
const ADDED_KEYS = [
  "StudioStoreErrors.yamlSyntaxError.title",
  "StudioStoreErrors.yamlSyntaxError.description",
  "StudioStore.fileChanged.title",
  "StudioStore.fileChanged.description",
  "StudioStore.fileChanged.keepMine",
  "StudioStore.fileChanged.loadFromDisk",
  "TemplateGrid.runsCode.title",
  "TemplateGrid.runsCode.description",
  "TemplateGrid.runsCode.open",
  "TemplateGrid.runsCode.cancel",
  "ConnectAccountSheet.manualSignIn.httpsRequired",
  "StudioPage.components.codeEditorSheet.save",
  "StudioPage.sheets.executionConfig.pythonEnvironment.manifest.editButton",
  // The editor sheets' own texts.
  "StudioPage.sheets.procedureConfig.properties.version.bump",
  "StudioPage.sheets.procedureConfig.properties.version.patch",
  "StudioPage.sheets.procedureConfig.properties.version.minor",
  "StudioPage.sheets.procedureConfig.properties.version.major",
  "StudioPage.sheets.executionConfig.slots.remove",
  "StudioPage.components.durationField.milliseconds",
  "StudioPage.components.durationField.seconds",
  "StudioPage.components.durationField.minutes",
  "StudioPage.components.durationField.hours",
  "StudioPage.components.pythonModuleSelector.chooseFile",
  "StudioPage.components.pythonModuleSelector.openEditor",
  "StudioPage.components.pythonModuleSelector.clear",
  "StudioPage.components.measurementConfigEditor.mdm.yAxis.titleFallback",
  "StudioPage.components.componentFormFields.selectImage",
  "StudioPage.components.componentFormFields.removeOption",
  "StudioPage.components.componentFormFields.search",
  "StudioPage.components.componentFormFields.noLimit",
  "StudioPage.components.componentFormFields.columns",
  "StudioPage.components.componentFormFields.columnsAuto",
  "StudioPage.components.componentFormFields.true",
  "StudioPage.components.componentFormFields.false",
  "StudioPage.components.componentFormFields.unitAuto",
  "StudioPage.components.componentFormFields.unitPercent",
  "StudioPage.components.componentFormFields.unitPixels",
  "StudioPage.components.componentFormFields.aspects.square",
  "StudioPage.components.componentFormFields.aspects.auto",
  "StudioPage.components.componentFormFields.fits.contain",
  "StudioPage.components.componentFormFields.fits.cover",
  "StudioPage.components.componentFormFields.fits.fill",
  "StudioPage.components.componentFormFields.sizes.xs",
  "StudioPage.components.componentFormFields.sizes.sm",
  "StudioPage.components.componentFormFields.sizes.base",
  "StudioPage.components.componentFormFields.sizes.lg",
  "StudioPage.components.componentFormFields.sizes.xl",
  "StudioPage.components.componentFormFields.fonts.default",
  "StudioPage.components.componentFormFields.fonts.monospace",
  "StudioPage.components.componentFormFields.colors.default",
  "StudioPage.components.componentFormFields.colors.zinc",
  "StudioPage.components.componentFormFields.colors.red",
  "StudioPage.components.componentFormFields.colors.orange",
  "StudioPage.components.componentFormFields.colors.yellow",
  "StudioPage.components.componentFormFields.colors.green",
  "StudioPage.components.componentFormFields.colors.lime",
  "StudioPage.components.componentFormFields.colors.sky",
  "StudioPage.components.componentFormFields.colors.blue",
  "StudioPage.components.componentFormFields.colors.violet",
  "StudioPage.components.componentFormFields.colors.purple",
  "StudioPage.components.componentFormFields.colors.pink",
  "StudioPage.sheets.addUiComponentSheet.shortNames.text_input",
  "StudioPage.sheets.addUiComponentSheet.shortNames.textarea",
  "StudioPage.sheets.addUiComponentSheet.shortNames.number_input",
  "StudioPage.sheets.addUiComponentSheet.shortNames.switch",
  "StudioPage.sheets.addUiComponentSheet.shortNames.slider",
  "StudioPage.sheets.addUiComponentSheet.shortNames.radio",
  "StudioPage.sheets.addUiComponentSheet.shortNames.checklist",
  "StudioPage.sheets.addUiComponentSheet.shortNames.select",
  "StudioPage.sheets.addUiComponentSheet.shortNames.multiselect",
  "StudioPage.sheets.addUiComponentSheet.shortNames.image_choice",
  "StudioPage.sheets.addUiComponentSheet.shortNames.image_checklist",
  "StudioPage.sheets.addUiComponentSheet.shortNames.text",
  "StudioPage.sheets.addUiComponentSheet.shortNames.image",
  "StudioPage.sheets.addUiComponentSheet.shortNames.progress",
  // The frame, header menus, sheet frame and phase and plug rows.
  "StudioPage.components.header.home",
  "StudioPage.components.header.search",
  "StudioPage.components.windowMenu.settings",
  "StudioPage.components.windowMenu.window",
  "StudioPage.components.windowMenu.lightMode",
  "StudioPage.components.windowMenu.darkMode",
  "StudioPage.components.windowMenu.fullscreen",
  "StudioPage.components.windowMenu.exitFullscreen",
  "StudioPage.components.windowMenu.zoom",
  "StudioPage.components.windowMenu.zoomIn",
  "StudioPage.components.windowMenu.zoomOut",
  "StudioPage.components.windowMenu.resetZoom",
  "StudioPage.components.windowMenu.zoomLevel",
  "StudioPage.components.sheetLayout.close",
  "StudioPage.components.errorPage.tag",
  "StudioPage.components.errorPage.title",
  "StudioPage.components.errorPage.message",
  "StudioPage.components.errorPage.reload",
  "StudioPage.components.notFound.message",
  "StudioPage.components.componentFormFields.imageFilter",
  "StudioPage.phasesSection.row.dependencies",
  "StudioPage.phasesSection.row.components",
  "StudioPage.phasesSection.row.measurements",
  "StudioPage.phasesSection.row.plugs",
  "StudioPage.phasesSection.row.drag",
  "StudioPage.phasesSection.row.enable",
  "StudioPage.phasesSection.row.configure",
  "StudioPage.phasesSection.row.delete",
  "StudioPage.phasesSection.row.expand",
  "StudioPage.phasesSection.row.collapse",
  "StudioPage.plugsSection.row.phases",
  "StudioPage.plugsSection.row.configure",
  "StudioPage.plugsSection.row.expand",
  "StudioPage.plugsSection.row.collapse",
  "HomePage.preview",
  "CommandPalette.label",
  "ProcedureSwitcher.select",
  "ProcedureSwitcher.loading",
  "ProcedureSwitcher.fallbackName",
  "ProcedureSwitcher.recent",
  "Auth.accountMenu.account",
  "Auth.accountMenu.user",
  "Auth.accountMenu.notSignedIn",
  "Auth.accountMenu.signInToSync",
  "Auth.accountMenu.connectAccount",
  "Auth.accountMenu.signOut",
  "Auth.accountMenu.language",
  "Auth.accountMenu.about",
  "Auth.accountMenu.docs",
  // The reports screens' own texts.
  "ReportItem.runLabel",
  "ReportItem.serialNumber",
  "ReportItem.partNumber",
  "ReportItem.runId",
  "ReportItem.executionId",
  "ReportItem.duration",
  "ReportItem.timestamp",
  "ReportItem.slot",
  "ReportItem.slotValue",
  "ReportItem.viewJson",
  "ReportItem.openDashboard",
  "ReportItem.openDirectory",
  "ReportItem.deleteLocal",
  "ReportItem.retryUpload",
  "ReportItem.expand",
  "ReportItem.collapse",
  "ReportItem.status.uploading",
  "ReportItem.status.queued",
  "ReportItem.status.failed",
  "ReportItem.status.uploaded",
  "ReportItem.status.not_uploaded",
  "StudioPage.sheets.reportsSheet.list.noProject",
  "StudioPage.sheets.reportsSheet.list.loadError",
  "StudioPage.sheets.reportsSheet.list.empty.title",
  "StudioPage.sheets.reportsSheet.list.empty.description",
  "StudioPage.components.header.reports",
  "StudioPage.components.linkedProcedureItem.procedure",
  "StudioPage.components.linkedProcedureItem.notConfigured",
  "StudioPage.components.linkedProcedureItem.openInDashboard",
  "StudioPage.components.linkedProcedureItem.unlink",
  "Auth.accountMenu.viewAccount",
  "Auth.accountMenu.signingOut",
  "Auth.toast.saveFailed",
  // The self-update's menu item and header button.
  "Auth.accountMenu.version",
  "Auth.accountMenu.checkForUpdates",
  "Auth.accountMenu.checkingForUpdates",
  "Auth.accountMenu.downloading",
  "Auth.accountMenu.restartToInstall",
  "Auth.accountMenu.latestVersion",
  "StudioPage.components.header.restartToInstall",
  // The run view's rows.
  "PhaseRowSections.copyLogs",
  "StudioPage.components.measurementTable.edit",
  // The upload section's button.
  "StudioPage.sheets.reportsSheet.dashboardUpload.startUpload",
  "StudioPage.sheets.reportsSheet.dashboardUpload.pauseUpload",
  "StudioPage.sheets.reportsSheet.dashboardUpload.allUploaded",
  // A limit never measured, in the measurement table.
  "StudioPage.components.measurementRow.value.notMeasured",
];

const LISTED_KEYS = readFileSync(join(here, "catalog-keys.txt"), "utf8").split("\n").filter(Boolean);

function flatten(node: Catalog, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(node)) {
    const path = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.set(path, v);
    else for (const [pk, pv] of flatten(v, path)) out.set(pk, pv);
  }
  return out;
}

const catalogs = Object.fromEntries(await Promise.all(LANGUAGES.map(async (l) => [l, await ensureCatalog(l)]))) as Record<Language, Catalog>;
const flat = Object.fromEntries(LANGUAGES.map((l) => [l, flatten(catalogs[l])])) as Record<(typeof LANGUAGES)[number], Map<string, string>>;

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

describe("message catalogs", () => {
  it("hold exactly the listed keys and the added ones, in every language", () => {
    const expected = [...LISTED_KEYS, ...ADDED_KEYS].sort();
    expect(LISTED_KEYS).toHaveLength(637);
    expect(new Set(LISTED_KEYS).size).toBe(637);
    expect(Object.keys(catalogs.en)).toHaveLength(28);
    for (const l of LANGUAGES) expect([...flat[l].keys()].sort(), l).toEqual(expected);
  });

  it("give every key the same placeholders in every language", () => {
    const mismatches: string[] = [];
    for (const [key, en] of flat.en) {
      for (const l of ["fr", "de"] as const) {
        if (placeholders(flat[l].get(key)!).join() !== placeholders(en).join()) mismatches.push(`${l} ${key}`);
      }
    }
    expect(mismatches).toEqual([]);
  });

  it("parse as ICU and read the same through both translators", () => {
    const differences: string[] = [];
    for (const l of LANGUAGES) {
      for (const [key, text] of flat[l]) {
        expect(() => new IntlMessageFormat(text, l), `${l} ${key}`).not.toThrow();
        const values = Object.fromEntries(placeholders(text).map((p) => [p, `<${p} 42>`]));
        const [ns, ...rest] = key.split(".");
        const icu = formatMessage(l, key, values);
        const plain = translatePlain(catalogs[l], ns, rest.join("."), values);
        if (icu !== plain) differences.push(`${l} ${key}: ${JSON.stringify(icu)} vs ${JSON.stringify(plain)}`);
      }
    }
    expect(differences).toEqual([]);
  });

  it("give the measurement editor's fields their placeholders, translated", () => {
    const editor = "StudioPage.components.measurementConfigEditor.";
    const english: [string, string][] = [
      ["measurement.namePlaceholder", "measurement_name"],
      ["measurement.unitPlaceholder", "Optional (e.g., V, A, °C)"],
      ["measurement.descriptionPlaceholder", "What does this measurement validate?"],
      ["mdm.xAxis.unitPlaceholder", "e.g., s, Hz"],
      ["mdm.xAxis.descriptionPlaceholder", "X-axis description"],
      ["mdm.yAxis.legendPlaceholder", "e.g., Voltage"],
      ["mdm.yAxis.unitPlaceholder", "e.g., V, mA"],
      ["mdm.yAxis.descriptionPlaceholder", "Y-axis description"],
      ["aggregation.unitPlaceholder", "Optional (inherits from measurement)"],
      ["validator.expectedValuePlaceholder", "Value, regex pattern, or expression"],
    ];
    expect(english.map(([key]) => [key, flat.en.get(editor + key)])).toEqual(english);
    // An identifier stays as it is; every other text is translated.
    for (const l of ["fr", "de"] as const) {
      for (const [key, en] of english.slice(1)) expect(flat[l].get(editor + key), `${l} ${key}`).not.toBe(en);
      expect(flat[l].get(editor + english[0][0])).toBe(english[0][1]);
    }
  });

  it("contain every key the code asks for", () => {
    const asked = keysAskedByCode(srcRoot);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked.filter((k) => lookup(catalogs.en, k) === undefined)).toEqual([]);
  });
});

// Keys named in the code: `useTranslations("Prefix")` with its `t("key")`
// calls, and the stand-alone `t("Namespace", "key")`.
function keysAskedByCode(dir: string): string[] {
  const keys: string[] = [];
  for (const file of sourceFiles(dir)) {
    const text = readFileSync(file, "utf8");
    const prefixes = [...text.matchAll(/useTranslations\("([^"]+)"\)/g)].map((m) => m[1]);
    for (const m of text.matchAll(/\bt\("([^"]+)"(?:\s*,\s*"([^"]+)")?/g)) {
      if (m[2] !== undefined) keys.push(`${m[1]}.${m[2]}`);
      else for (const p of prefixes) keys.push(`${p}.${m[1]}`);
    }
  }
  return keys;
}

function sourceFiles(dir: string): string[] {
  const out: string[] = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...sourceFiles(p));
    else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) out.push(p);
  }
  return out;
}
