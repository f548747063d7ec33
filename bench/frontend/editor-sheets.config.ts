import { bridgeBenchConfig } from "./bridgeBench";

// The editor sheets' benchmark, against the application through its test
// bridge (build the front end and the executable first).
export default bridgeBenchConfig("editor-sheets.bench.ts");
