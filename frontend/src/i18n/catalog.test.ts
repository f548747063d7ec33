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
  "UnitInputRow.error.duplicateSerialInSlot",
  "UnitInputRow.error.duplicateSerialInUnit",
  "ProcedureSwitcher.invalidYaml",
  "OperatorUISection.component.selectOption",
  "TemplateGrid.toast.networkError",
  "TemplateGrid.toast.templateEmpty",
  "StudioStoreErrors.yamlSyntaxError.title",
  "StudioStoreErrors.yamlSyntaxError.description",
  "StudioStoreErrors.reportNotWritten",
  "StudioStoreErrors.reportNotWrittenTitle",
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
  // A limit never measured, and one that could not judge the value, in the
  // measurement table.
  "StudioPage.components.measurementRow.value.notMeasured",
  "StudioPage.components.measurementRow.validator.notJudged",
  // The command palette's headings and entry titles.
  "CommandPalette.groups.currentProcedure",
  "CommandPalette.groups.execution",
  "CommandPalette.groups.reports",
  "CommandPalette.groups.navigation",
  "CommandPalette.groups.updates",
  "CommandPalette.groups.phase",
  "CommandPalette.groups.plug",
  "CommandPalette.groups.procedures",
  "CommandPalette.groups.window",
  "CommandPalette.commands.saveProcedure",
  "CommandPalette.commands.editProcedure",
  "CommandPalette.commands.validationStatus",
  "CommandPalette.commands.configureExecution",
  "CommandPalette.commands.stopTest",
  "CommandPalette.commands.killTest",
  "CommandPalette.commands.runTest",
  "CommandPalette.commands.browseReports",
  "CommandPalette.commands.goToHome",
  "CommandPalette.commands.goToStudio",
  "CommandPalette.commands.checkForUpdates",
  "CommandPalette.commands.expandPhase",
  "CommandPalette.commands.collapsePhase",
  "CommandPalette.commands.configurePhase",
  "CommandPalette.commands.enablePhase",
  "CommandPalette.commands.disablePhase",
  "CommandPalette.commands.editPhasePython",
  "CommandPalette.commands.deletePhase",
  "CommandPalette.commands.expandPlug",
  "CommandPalette.commands.collapsePlug",
  "CommandPalette.commands.configurePlug",
  "CommandPalette.commands.openProcedure",
  "CommandPalette.commands.closeProcedure",
  "CommandPalette.commands.openRecent",
  "CommandPalette.commands.zoomIn",
  "CommandPalette.commands.zoomOut",
  "CommandPalette.commands.resetZoom",
  "CommandPalette.commands.enterFullscreen",
  "CommandPalette.commands.exitFullscreen",
  "CommandPalette.commands.toggleTheme",
  // The window's zoom toasts, the procedure file dialogs and the update's toasts.
  "StudioStore.toast.zoomLevel",
  "StudioStore.toast.zoomCssFallback",
  "StudioStoreErrors.failedToSetZoom",
  "StudioStore.dialog.selectProcedureFile",
  "StudioStore.dialog.createProcedureFile",
  "StudioStore.dialog.yamlFiles",
  "StudioStoreErrors.moveToApplications",
  "StudioStore.toast.restart",
  // The upload's toasts.
  "DashboardUpload.uploadFailed",
  "DashboardUpload.runUploaded",
  "DashboardUpload.linkAttachmentsFailed",
  "DashboardUpload.notLinked",
  "DashboardUpload.autoUploadFailed",
  // Sign-in, sign-out and the clipboard.
  "ConnectAccountSheet.manualSignIn.editDashboardUrl",
  "ConnectAccountSheet.manualSignIn.showApiKey",
  "ConnectAccountSheet.manualSignIn.hideApiKey",
  "ConnectAccountSheet.manualSignIn.bypassSecret.label",
  "ConnectAccountSheet.manualSignIn.bypassSecret.description",
  "ConnectAccountSheet.manualSignIn.bypassSecret.placeholder",
  "Auth.toast.browserSignInDisabled",
  "Auth.toast.openBrowserFailed",
  "Auth.toast.callbackFailed",
  "Auth.toast.invalidLink",
  "Auth.toast.signOutFailed",
  "Clipboard.copyFailed",
  "Auth.toast.noToken",
  // The operator form's marks, controls and checks.
  "OperatorUISection.component.required",
  "OperatorUISection.component.valid",
  "OperatorUISection.component.noOptions",
  "OperatorUISection.component.unset",
  "OperatorUISection.component.yes",
  "OperatorUISection.component.no",
  "OperatorUISection.component.selectOptions",
  "OperatorUISection.component.remove",
  "OperatorUISection.component.textFallback",
  "OperatorUISection.component.roll",
  "OperatorUISection.component.pitch",
  "OperatorUISection.component.attitude",
  "OperatorUISection.component.decrement",
  "OperatorUISection.component.increment",
  "OperatorUISection.component.noImage",
  "OperatorUISection.component.imageFailed",
  "OperatorUISection.component.unknownType",
  "StudioPage.components.activeRequestForm.validation.required",
  "StudioPage.components.activeRequestForm.validation.minLength",
  "StudioPage.components.activeRequestForm.validation.minLengthPlural",
  "StudioPage.components.activeRequestForm.validation.maxLength",
  "StudioPage.components.activeRequestForm.validation.maxLengthPlural",
  "StudioPage.components.activeRequestForm.validation.invalidFormat",
  "StudioPage.components.activeRequestForm.validation.mustBeBetween",
  "StudioPage.components.activeRequestForm.validation.mustBeAtLeast",
  "StudioPage.components.activeRequestForm.validation.mustBeAtMost",
  "StudioPage.components.activeRequestForm.validation.requiredBetween",
  "StudioPage.components.activeRequestForm.validation.requiredAtLeast",
  "StudioPage.components.activeRequestForm.validation.requiredAtMost",
  "StudioPage.components.activeRequestForm.validation.notANumber",
  "StudioPage.components.activeRequestForm.validation.multipleOf",
  "StudioPage.components.activeRequestForm.validation.invalidSelection",
  "StudioPage.components.activeRequestForm.validation.atLeastOneSelection",
  "StudioPage.components.activeRequestForm.validation.invalidValue",
  // The run view's badges, lights and figures.
  "StudioPage.components.outcomeBadge.pass",
  "StudioPage.components.outcomeBadge.fail",
  "StudioPage.components.outcomeBadge.error",
  "StudioPage.components.outcomeBadge.timeout",
  "StudioPage.components.outcomeBadge.stop",
  "StudioPage.components.outcomeBadge.skip",
  "StudioPage.components.outcomeBadge.retry",
  "StudioPage.components.outcomeBadge.repeat",
  "StudioPage.components.outcomeBadge.unset",
  "StudioPage.components.outcomeBadge.pending",
  "StudioPage.components.outcomeBadge.running",
  "StudioPage.components.outcomeBadge.stopping",
  "StudioPage.components.outcomeBadge.disabled",
  "StudioPage.components.plugLight.idle",
  "StudioPage.components.plugLight.initializing",
  "StudioPage.components.plugLight.active",
  "StudioPage.components.plugLight.destructing",
  "StudioPage.components.plugLight.error",
  "PhaseRowSections.attempt",
  "PhaseRowSections.stats.duration",
  "PhaseRowSections.stats.nextAction",
  "PhaseRowSections.stats.worker",
  "PhaseRowSections.stats.workerNumber",
  "PhaseRowSections.stats.cpuUsage",
  "PhaseRowSections.stats.memoryAvg",
  "StudioPage.plugsSection.stage.initialize",
  "StudioPage.plugsSection.stage.initializePlural",
  "StudioPage.plugsSection.stage.delete",
  "StudioPage.plugsSection.stage.deletePlural",
  "StudioPage.components.numberDisplay.fullPrecision",
  "StudioPage.components.numberDisplay.hint",
  // The studio and home pages, the procedure sheet's dashboard list and the unit fields.
  "StudioPage.yamlError.descriptionCount",
  "HomePage.templatesSection.title",
  "HomePage.templatesSection.description",
  "StudioPage.sheets.procedureConfig.dashboardLink.invalidProcedureId",
  "StudioPage.sheets.procedureConfig.dashboardLink.noProcedures.title",
  "StudioPage.sheets.procedureConfig.dashboardLink.noProcedures.description",
  "StudioPage.sheets.procedureConfig.dashboardLink.refresh",
  "StudioPage.sheets.procedureConfig.dashboardLink.linkTo",
  "StudioPage.phasesSection.unnamedPhase",
  "StudioPage.components.pythonModuleSelector.analyzeFailed",
  "UnitInputRow.error.allowedCharacters",
  // Closing the code editor with unsaved text, and the procedure during a live run.
  "StudioPage.components.codeEditorSheet.unsaved.title",
  "StudioPage.components.codeEditorSheet.unsaved.description",
  "StudioPage.components.codeEditorSheet.unsaved.save",
  "StudioPage.components.codeEditorSheet.unsaved.discard",
  "StudioPage.components.codeEditorSheet.unsaved.cancel",
  "StudioStore.fileChanged.duringRun",
  "StudioStore.editLocked",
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
    const { keys, unread } = keysAskedByCode(srcRoot);
    expect(keys.length).toBeGreaterThan(0);
    expect(unread).toEqual([]);
    expect(keys.filter((k) => lookup(catalogs.en, k) === undefined)).toEqual([]);
  });
});

// Keys named in the code: the stand-alone `t("Namespace", "key")`, and the
// calls of every translator a file makes with `const tr =
// useTranslations(prefix)`, each key under each prefix given that name in
// the file. A prefix is a text, a constant of the file that holds one, or
// such a constant and more of the path; any other is reported as unread.
function keysAskedByCode(dir: string): { keys: string[]; unread: string[] } {
  const keys: string[] = [];
  const unread: string[] = [];
  for (const file of sourceFiles(dir)) {
    const text = readFileSync(file, "utf8");
    const constants = new Map([...text.matchAll(/const (\w+) = "([^"]+)";/g)].map((m) => [m[1], m[2]]));
    const prefixes = new Map<string, string[]>();
    for (const m of text.matchAll(/const (\w+) = useTranslations\(([^)]*)\)/g)) {
      const arg = m[2].trim();
      const quoted = /^"([^"]+)"$/.exec(arg)?.[1];
      const named = /^\w+$/.test(arg) ? constants.get(arg) : undefined;
      const built = /^`\$\{(\w+)\}([^`$]*)`$/.exec(arg);
      const prefix = quoted ?? named ?? (built && constants.has(built[1]) ? constants.get(built[1]) + built[2] : undefined);
      if (prefix === undefined) unread.push(`${file}: ${m[0]}`);
      else prefixes.set(m[1], [...(prefixes.get(m[1]) ?? []), prefix]);
    }
    for (const m of text.matchAll(/\bt\("([^"]+)"\s*,\s*"([^"]+)"/g)) keys.push(`${m[1]}.${m[2]}`);
    for (const [name, given] of prefixes) {
      for (const m of text.matchAll(new RegExp(`\\b${name}\\("([^"]+)"(?!\\s*,\\s*")`, "g"))) for (const p of given) keys.push(`${p}.${m[1]}`);
    }
  }
  return { keys, unread };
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
