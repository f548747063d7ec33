import { StudioPage } from "../components/studio/StudioPage";

export function StudioRoute() {
  return <StudioPage />;
}
