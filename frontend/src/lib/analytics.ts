// Product analytics: page views, unhandled errors and rejections, and the
// signed-in user, sent to the analytics service a deployment names. Without
// both a project key and an ingestion address nothing is loaded and
// nothing is sent; with them the client is fetched after the first paint,
// in a chunk of its own that never loads scripts from elsewhere.
//
// A page address is sent without its query and fragment: the studio's
// address carries the path of the procedure file on this machine.

import { deploymentSettings, type DeploymentSettings } from "./config";

export type AnalyticsUser = {
  id: string;
  email: string;
  name?: string | null;
  organization?: { id: string; slug?: string | null } | null;
};

type Properties = Record<string, unknown>;
type CaptureEvent = { event: string; properties?: Properties; $set?: Properties; $set_once?: Properties };
type Client = { identify(distinctId: string, properties: Properties): void };

let started = false;
let resolveClient: (client: Client) => void = () => {};
const client = new Promise<Client>((resolve) => (resolveClient = resolve));

export function analyticsConfigured(settings: Pick<DeploymentSettings, "analyticsKey" | "analyticsHost"> = deploymentSettings()): boolean {
  return settings.analyticsKey.trim() !== "" && settings.analyticsHost.trim() !== "";
}

// Cuts the query and fragment off every address-like text of an event.
export function withoutQueries<T extends CaptureEvent | null>(event: T): T {
  if (event === null) return event;
  const strip = (bag?: Properties) => {
    if (!bag) return;
    for (const [key, value] of Object.entries(bag)) {
      if (typeof value === "string" && /^[a-z][a-z0-9+.-]*:\/\//i.test(value)) bag[key] = value.split(/[?#]/)[0];
    }
  };
  strip(event.properties);
  strip(event.$set);
  strip(event.$set_once);
  return event;
}

// Starts the client once, when the deployment configures it.
export async function startAnalytics(settings: DeploymentSettings = deploymentSettings()): Promise<void> {
  if (started || !analyticsConfigured(settings)) return;
  started = true;
  try {
    const { default: posthog } = await import("posthog-js/full/no-external");
    posthog.init(settings.analyticsKey.trim(), {
      api_host: settings.analyticsHost.trim(),
      capture_pageview: "history_change",
      capture_exceptions: { capture_unhandled_errors: true, capture_unhandled_rejections: true },
      before_send: (event) => withoutQueries(event),
    });
    resolveClient(posthog);
  } catch (error) {
    console.error("[analytics] The client did not load:", error);
  }
}

// The person properties of a signed-in user; the organisation's only when
// the user has one.
export function personProperties(user: AnalyticsUser): Properties {
  const out: Properties = { email: user.email, name: user.name, auth_type: "user" };
  if (user.organization) {
    out.organization_id = user.organization.id;
    out.organization_slug = user.organization.slug;
  }
  return out;
}

// Called by every user lookup that finds a user. Signing out sends nothing:
// the identity stays until the next lookup finds someone.
export function identifyUser(user: AnalyticsUser): void {
  if (!analyticsConfigured()) return;
  void client.then((c) => c.identify(user.id, personProperties(user)));
}
