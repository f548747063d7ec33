import { bridgeBenchConfig } from "./bridgeBench";

// The command palette's benchmark, against the application through its test
// bridge (build the front end and the executable first).
export default bridgeBenchConfig("palette.bench.ts");
