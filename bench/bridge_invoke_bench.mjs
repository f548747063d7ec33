// (c) to_python_identifier_text through the test bridge (chromium, one
// WebSocket), against a bare echo on that connection. Run from the source
// tree after building: node bench/bridge_invoke_bench.mjs
// (needs tests/browser's packages: cd tests/browser && npm ci).
import { openBridgePage } from "../tests/browser/harness.mjs";

// Short rounds, alternating, best of many (the machine is shared).
const n = 400;
const session = await openBridgePage();
try {
  const measure = (kind) =>
    session.page.evaluate(
      async ([kind, n]) => {
        const socket = window.zr.socket;
        let resolve;
        const previous = socket.onmessage;
        socket.onmessage = (e) => resolve(e.data);
        const next = () => new Promise((r) => (resolve = r));
        const t0 = performance.now();
        for (let i = 0; i < n; i++) {
          const answer = next();
          if (kind === "echo") {
            socket.send("echo " + i);
            if ((await answer) !== "echo " + i) throw new Error("bad echo");
          } else {
            socket.send(JSON.stringify({ id: i, cmd: "to_python_identifier_text", args: { text: "Board Temperature " + i } }));
            const reply = JSON.parse(await answer);
            if (reply.ok !== "board_temperature_" + i) throw new Error(JSON.stringify(reply));
          }
        }
        socket.onmessage = previous;
        return (performance.now() - t0) / 1000 / n;
      },
      [kind, n],
    );
  await measure("echo");
  await measure("invoke");
  let echo = Infinity;
  let invoke = Infinity;
  for (let round = 0; round < 25; round++) {
    echo = Math.min(echo, await measure("echo"));
    invoke = Math.min(invoke, await measure("invoke"));
  }
  console.log(`(c) bare WebSocket echo                    ${(echo * 1e6).toFixed(1)} us`);
  console.log(`(c) to_python_identifier_text via bridge   ${(invoke * 1e3).toFixed(3)} ms   ratio ${(invoke / echo).toFixed(2)}`);
} finally {
  await session.close();
}
