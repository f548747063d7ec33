// Deployment settings: build defaults, replaced at start by what the
// application serves as "/deployment.json" (a test may serve its own).

export type DeploymentSettings = {
  defaultDashboardUrl: string;
  previewDomainSuffix: string;
  codeHostApiBase: string;
  codeHostRawBase: string;
  helpLinks: { docs: string; discord: string; github: string };
  analyticsKey: string;
  analyticsHost: string;
};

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
    current = merge(await response.json());
  } catch (error) {
    console.error("deployment.json: not valid deployment settings; using the build's:", error instanceof Error ? error.message : error);
  }
}

// The defaults with every given setting replaced; a setting of the wrong
// kind (or an unknown one) is refused, naming it.
export function merge(given: unknown): DeploymentSettings {
  if (typeof given !== "object" || given === null || Array.isArray(given)) throw new Error("not an object");
  const out: DeploymentSettings = { ...defaults, helpLinks: { ...defaults.helpLinks } };
  for (const [key, value] of Object.entries(given)) {
    if (key === "helpLinks") {
      if (typeof value !== "object" || value === null) throw new Error("helpLinks: not an object");
      for (const [link, url] of Object.entries(value)) {
        if (!(link in out.helpLinks) || typeof url !== "string") throw new Error(`helpLinks.${link}: not a known link text`);
        out.helpLinks[link as keyof DeploymentSettings["helpLinks"]] = url;
      }
    } else if (key in out && key !== "helpLinks" && typeof value === "string") {
      (out as Record<string, unknown>)[key] = value;
    } else {
      throw new Error(`${key}: not a known text setting`);
    }
  }
  return out;
}
