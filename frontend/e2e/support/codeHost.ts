// A fake code host on 127.0.0.1 serving a fixture repository through the
// three requests of the template download; records the requests.

import { createServer, type IncomingHttpHeaders, type Server } from "node:http";

export type FakeCodeHost = {
  url: string;
  files: Map<string, string>;
  requests: { path: string; headers: IncomingHttpHeaders }[];
  mode: "ok" | "forbidden" | "broken";
  close(): Promise<void>;
};

export async function startFakeCodeHost(): Promise<FakeCodeHost> {
  const host: Omit<FakeCodeHost, "url" | "close"> = { files: new Map(), requests: [], mode: "ok" };
  const sha = "f00dfeed";
  const server: Server = createServer((req, res) => {
    const path = req.url ?? "";
    host.requests.push({ path, headers: req.headers });
    const json = (status: number, body: unknown) => {
      res.writeHead(status, { "content-type": "application/json" });
      res.end(JSON.stringify(body));
    };
    if (host.mode === "forbidden") return json(403, { message: "API rate limit exceeded", documentation_url: "https://docs.example/rate-limits" });
    if (host.mode === "broken") {
      res.writeHead(500, { "content-type": "text/html" });
      return res.end("<html>upstream broke</html>");
    }
    if (path === "/repos/zintrover/framework/branches/main") return json(200, { commit: { sha } });
    if (path === `/repos/zintrover/framework/git/trees/${sha}?recursive=true`) {
      return json(200, { tree: [...host.files.keys()].map((p) => ({ path: p, type: "blob" })) });
    }
    const m = path.match(/^\/repos\/zintrover\/framework\/contents\/(.+)\?ref=f00dfeed$/);
    if (m && host.files.has(m[1])) return json(200, { type: "file", content: Buffer.from(host.files.get(m[1])!).toString("base64") });
    json(404, { message: "Not Found" });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as { port: number }).port;
  return Object.assign(host, {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  });
}
