// The dashboard procedures the studio calls, with the fields it reads.

import type { DashboardClient } from "./client";

export type DashboardUser = {
  id: string;
  email: string;
  name?: string | null;
  image?: string | null;
  organization?: { id: string; slug?: string | null } | null;
};

export type DashboardProcedure = { id: string; name: string };

// The signed-in user: the first of `user.list` with `current`, or null.
export async function fetchCurrentUser(client: DashboardClient): Promise<DashboardUser | null> {
  const users = await client.query("user.list", { current: true });
  return Array.isArray(users) && users.length > 0 ? (users[0] as DashboardUser) : null;
}

// A dashboard procedure by id; null when the dashboard has none.
export async function getDashboardProcedure(client: DashboardClient, id: string): Promise<DashboardProcedure | null> {
  const found = (await client.query("procedure.get", { id })) as DashboardProcedure | null | undefined;
  return found ?? null;
}

export async function listDashboardProcedures(client: DashboardClient): Promise<DashboardProcedure[]> {
  const answer = (await client.query("procedure.list", { limit: 100 })) as { data?: unknown } | null | undefined;
  return Array.isArray(answer?.data) ? (answer.data as DashboardProcedure[]) : [];
}
