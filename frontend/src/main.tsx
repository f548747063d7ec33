// The entry is small: it sends the start-up requests (the shell
// connection, the stored language, the deployment settings) as soon as it
// runs, while the application's code, a chunk of its own that the page
// fetches at once beside the entry, is still on its way.
import { deploymentSettingsLoaded, inShell } from "./boot";
import "./styles/globals.css";

void import("./app/start").then((m) => m.start(inShell, deploymentSettingsLoaded));
