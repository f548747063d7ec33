// Automatic upload listens while a procedure is open and the user is signed
// in: the subscription is made again whenever the procedure folder, the
// sign-in or the client changes, and ended when any of them goes away or
// the provider does. The upload settings are read when it mounts (the
// module that holds them loads before the page has its shell). The upload
// code itself is fetched when there is first something to listen for.

import { lazy, Suspense, useEffect } from "react";
import { selectCurrentProcedureDir, useProcedureStore } from "../../stores/procedure/procedureStore";
import { useSettingsStore } from "../../stores/upload/settingsStore";
import { useTRPCOptional } from "./TRPCContext";
import { useUserOptional } from "./UserProvider";

const AutoUploadListener = lazy(() => import("./AutoUploadListener"));

export function DashboardUploadProvider() {
  const procedureDir = useProcedureStore(selectCurrentProcedureDir);
  const client = useTRPCOptional()?.client ?? null;
  const signedIn = useUserOptional()?.isAuthenticated === true;
  useEffect(() => void useSettingsStore.getState().loadAutoDashboardUploadSettings(), []);
  if (!procedureDir || !signedIn || !client) return null;
  return (
    <Suspense fallback={null}>
      <AutoUploadListener procedureDir={procedureDir} client={client} />
    </Suspense>
  );
}
