// The subscriptions between stores that hold for the window's whole life,
// installed once at start-up (the others come and go with their flow: the
// auto-save of the open file, the work held back by a live run).

import { useSettingsStore } from "../upload/settingsStore";
import { useUploadStore } from "../upload/uploadStore";

let installed = false;

export function installStoreLinks(): void {
  if (installed) return;
  installed = true;
  // The upload queue's copy of the upload settings follows the settings
  // store.
  const follow = (settings: ReturnType<typeof useSettingsStore.getState>) => {
    if (settings.autoDashboardUpload !== useUploadStore.getState().uploadSettings) useUploadStore.setState({ uploadSettings: settings.autoDashboardUpload });
  };
  follow(useSettingsStore.getState());
  useSettingsStore.subscribe(follow);
}
