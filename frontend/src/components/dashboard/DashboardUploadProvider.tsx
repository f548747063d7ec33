// Automatic upload listens while a procedure is open and the user is signed
// in: the subscription is made again whenever the procedure folder, the
// sign-in or the client changes, and ended when the provider goes away. The
// upload settings are read when it mounts (the module that holds them loads
// before the page has its shell).

import { useEffect } from "react";
import { selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useSettingsStore } from "../../stores/upload/settingsStore";
import { useUploadStore } from "../../stores/upload/uploadStore";
import { useTRPCOptional } from "./TRPCContext";
import { useUserOptional } from "./UserProvider";

export function DashboardUploadProvider() {
  const procedureDir = useProcedureStore(selectCurrentProcedureDir);
  const client = useTRPCOptional()?.client ?? null;
  const signedIn = useUserOptional()?.isAuthenticated === true;
  useEffect(() => void useSettingsStore.getState().loadAutoDashboardUploadSettings(), []);
  useEffect(() => {
    const uploads = useUploadStore.getState();
    uploads.cleanupAutoUpload();
    void uploads.setupAutoUpload(procedureDir, signedIn, client).catch((error) => console.error("[DashboardUploadProvider] Failed to listen for completed executions:", error));
    return () => useUploadStore.getState().cleanupAutoUpload();
  }, [procedureDir, signedIn, client]);
  return null;
}
