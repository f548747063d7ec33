// The start-up work that needs no React (main.tsx runs it first).

import { installTransport } from "./transport";
import { setInShell } from "./lib/shell";
import { loadDeploymentSettings } from "./lib/config";
import { useI18nStore } from "./i18n/i18nStore";

export const inShell = installTransport();
setInShell(inShell);
void useI18nStore.getState().loadI18n();
export const deploymentSettingsLoaded = loadDeploymentSettings();
