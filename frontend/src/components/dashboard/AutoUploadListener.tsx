// The automatic upload's subscription for one procedure folder and client
// (DashboardUploadProvider mounts it while both are there and the user is
// signed in).

import { useEffect } from "react";
import type { DashboardClient } from "../../lib/dashboard/client";
import { useUploadStore } from "../../stores/upload/uploadStore";

export default function AutoUploadListener({ procedureDir, client }: { procedureDir: string; client: DashboardClient }) {
  useEffect(() => {
    const uploads = useUploadStore.getState();
    uploads.cleanupAutoUpload();
    void uploads.setupAutoUpload(procedureDir, true, client).catch((error) => console.error("[DashboardUploadProvider] Failed to listen for completed executions:", error));
    return () => useUploadStore.getState().cleanupAutoUpload();
  }, [procedureDir, client]);
  return null;
}
