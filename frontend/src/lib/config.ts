// Deployment settings: build defaults, replaced at start by what the
// application serves as "/deployment.json" (a test may serve its own).

import { z } from "zod";

const Settings = z.object({
  defaultDashboardUrl: z.string(),
  previewDomainSuffix: z.string(),
  codeHostApiBase: z.string(),
  codeHostRawBase: z.string(),
  helpLinks: z.object({ docs: z.string(), discord: z.string(), github: z.string() }),
  analyticsKey: z.string(),
  analyticsHost: z.string(),
});

export type DeploymentSettings = z.infer<typeof Settings>;

const defaults: DeploymentSettings = {
  defaultDashboardUrl: "https://app.zintrover.com",
  previewDomainSuffix: ".preview.zintrover.com",
  codeHostApiBase: "https://api.github.com",
  codeHostRawBase: "https://raw.githubusercontent.com",
  helpLinks: {
    docs: "https://docs.zintrover.com",
    discord: "https://discord.gg/zintrover",
    github: "https://github.com/zintrover/framework",
  },
  analyticsKey: "",
  analyticsHost: "",
};

let current: DeploymentSettings = defaults;

export function deploymentSettings(): DeploymentSettings {
  return current;
}

export async function loadDeploymentSettings(): Promise<void> {
  let response: Response;
  try {
    response = await fetch("/deployment.json", { cache: "no-store" });
  } catch {
    return;
  }
  // Without the file (or where the server answers with the page) the build's
  // defaults stay.
  if (!response.ok || !(response.headers.get("content-type") ?? "").includes("json")) return;
  try {
    const parsed = Settings.partial().parse(await response.json());
    current = { ...defaults, ...parsed, helpLinks: { ...defaults.helpLinks, ...parsed.helpLinks } };
  } catch (error) {
    console.error("deployment.json: not valid deployment settings; using the build's", error);
  }
}
