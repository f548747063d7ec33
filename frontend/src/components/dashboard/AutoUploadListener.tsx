// The automatic upload's subscription for one procedure folder and client
// (DashboardUploadProvider mounts it while both are there and the user is
// signed in).

import { useEffect } from "react";
import type { DashboardClient } from "../../lib/dashboard/client";
import { cleanupAutoUpload, setupAutoUpload } from "../../stores/flows/upload";

export default function AutoUploadListener({ procedureDir, client }: { procedureDir: string; client: DashboardClient }) {
  useEffect(() => {
    cleanupAutoUpload();
    void setupAutoUpload(procedureDir, true, client).catch((error) => console.error("[DashboardUploadProvider] Failed to listen for completed executions:", error));
    return () => cleanupAutoUpload();
  }, [procedureDir, client]);
  return null;
}
