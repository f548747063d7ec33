// A fake cloud dashboard on 127.0.0.1 for the browser tests and benchmarks:
// the dashboard's remote procedures under "/api/trpc" (served by the same
// RPC server library and envelope serializer as the real service), CORS for
// the page's origin, and every request recorded raw (method, address,
// headers, body) before anything answers it.
//
// Switches (set on `fake.switches` at any time):
//   refuseKey       every key is refused (UNAUTHORIZED)
//   stationOnlyKey  every key is a station key: `user.list` refuses it,
//                   `station.getCurrent` accepts it
//   delayMs         every answer waits this long (10_000 and more: silent)
//   unitNotFound    `run.create` fails with "Unit not found: SN-7"
//   emptyUsers      `user.list` answers an empty list
//   noInstallation  `github.getInstallationToken` answers nothing
//
// Storage: "/storage/<upload id>" (the `upload_url` that `upload.initialize`
// hands out) takes a PUT and keeps its length, SHA-256, content type and
// headers in `fake.stored`, and its bytes while there are at most
// KEPT_BYTES of them. `fake.storage.failNext` fails that many PUTs (500 with an
// HTML page); while `fake.storage.hold` is set, PUTs wait until it is cleared
// (`fake.releasePuts()`).
//
// Extending it (later tests): `procedures` replaces or adds procedures by
// their dotted path; `routes` answers other paths (a storage endpoint)
// before the RPC handler sees them.
//
//   const fake = await startFakeDashboard({
//     procedures: (t) => ({ "run.create": t.procedure.input(anyInput).mutation(() => ({ id: "r1" })) }),
//     routes: { "/storage/": (req, body, res) => { res.writeHead(200); res.end(); } },
//   });

import { createServer, type IncomingHttpHeaders, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { createHash, randomUUID } from "node:crypto";
import { initTRPC, TRPCError, type AnyProcedure, type AnyRouter } from "@trpc/server";
import { fetchRequestHandler } from "@trpc/server/adapters/fetch";
import superjson from "superjson";

export const USER_KEY = "0d3f8a52-6c1e-4b7a-9f2d-1a2b3c4d5e6f";
export const STATION_KEY = "7e9c1b20-3d4f-4a5b-8c6d-7e8f9a0b1c2d";

export type FakeUser = {
  id: string;
  email: string;
  name: string | null;
  image: string | null;
  organization: { id: string; slug: string };
};

export type RecordedRequest = {
  method: string;
  // Path and query as sent.
  url: string;
  headers: IncomingHttpHeaders;
  body: string;
};

export type Switches = {
  refuseKey: boolean;
  stationOnlyKey: boolean;
  delayMs: number;
  unitNotFound: boolean;
  emptyUsers: boolean;
  noInstallation: boolean;
};

export type RouteHandler = (req: IncomingMessage, body: Buffer, res: ServerResponse) => void | Promise<void>;

type Context = { key: string | null; fake: FakeDashboard };
const t = initTRPC.context<Context>().create({ transformer: superjson, isDev: false });
export type FakeTrpc = typeof t;

// Inputs are taken as sent; the fake records them instead of checking them.
export const anyInput = (value: unknown) => value;

export type FakeDashboardOptions = {
  procedures?: (t: FakeTrpc, fake: FakeDashboard) => Record<string, AnyProcedure>;
  routes?: Record<string, RouteHandler>;
};

export type FakeDashboard = {
  url: string;
  requests: RecordedRequest[];
  switches: Switches;
  userKeys: Set<string>;
  stationKeys: Set<string>;
  user: FakeUser;
  procedures: { id: string; name: string }[];
  runs: { id: string; input: unknown }[];
  runUpdates: unknown[];
  uploads: { id: string; name: string; mimeType: string }[];
  tokensIssued: number;
  stored: { id: string; contentType: string; headers: IncomingHttpHeaders; bytes: Buffer; size: number; sha256: string }[];
  storage: { failNext: number; hold: boolean };
  releasePuts(): void;
  routes: Map<string, RouteHandler>;
  // The recorded requests to one procedure path (its batch includes it).
  callsOf(path: string): RecordedRequest[];
  close(): Promise<void>;
};

function bearer(headers: Headers): string | null {
  const value = headers.get("authorization");
  return value?.startsWith("Bearer ") ? value.slice("Bearer ".length) : null;
}

function keyKind(ctx: Context): "user" | "station" | null {
  const { fake, key } = ctx;
  if (key === null || fake.switches.refuseKey) return null;
  if (fake.switches.stationOnlyKey) return fake.userKeys.has(key) || fake.stationKeys.has(key) ? "station" : null;
  if (fake.userKeys.has(key)) return "user";
  if (fake.stationKeys.has(key)) return "station";
  return null;
}

function requireUser(ctx: Context): void {
  if (keyKind(ctx) !== "user") throw new TRPCError({ code: "UNAUTHORIZED", message: "Invalid API key" });
}

function standardProcedures(fake: FakeDashboard): Record<string, AnyProcedure> {
  const authed = t.procedure.use(({ ctx, next }) => {
    requireUser(ctx);
    return next();
  });
  return {
    "user.list": authed.input(anyInput).query(() => (fake.switches.emptyUsers ? [] : [fake.user])),
    "station.getCurrent": t.procedure.input(anyInput).query(({ ctx }) => {
      if (keyKind(ctx) !== "station") throw new TRPCError({ code: "UNAUTHORIZED", message: "Not a station key" });
      return { id: "station-1", name: "Bench 1" };
    }),
    "procedure.get": authed.input(anyInput).query(({ input }) => {
      const id = (input as { id?: unknown } | undefined)?.id;
      return fake.procedures.find((p) => p.id === id) ?? null;
    }),
    "procedure.list": authed.input(anyInput).query(({ input }) => {
      const limit = Number((input as { limit?: unknown } | undefined)?.limit ?? 100);
      return { data: fake.procedures.slice(0, limit) };
    }),
    "run.create": authed.input(anyInput).mutation(({ input }) => {
      if (fake.switches.unitNotFound) throw new TRPCError({ code: "NOT_FOUND", message: "Unit not found: SN-7" });
      const id = randomUUID();
      fake.runs.push({ id, input });
      return { id };
    }),
    "run.update": authed.input(anyInput).mutation(({ input }) => {
      fake.runUpdates.push(input);
      return null;
    }),
    "upload.initialize": authed.input(anyInput).mutation(({ input }) => {
      const { name, mimeType } = (input ?? {}) as { name?: string; mimeType?: string };
      const id = randomUUID();
      fake.uploads.push({ id, name: String(name), mimeType: String(mimeType) });
      return { id, upload_url: `${fake.url}/storage/${id}` };
    }),
    "github.getInstallationToken": authed.query(() => {
      if (fake.switches.noInstallation) return null;
      fake.tokensIssued += 1;
      return { token: `ghs_fake_${fake.tokensIssued}`, expires_at: new Date(Date.now() + 60 * 60 * 1000) };
    }),
  };
}

// A router from dotted paths ("run.create") to procedures.
function routerOf(flat: Record<string, AnyProcedure>): AnyRouter {
  type Tree = { [name: string]: Tree | AnyProcedure };
  const tree: Tree = {};
  for (const [path, procedure] of Object.entries(flat)) {
    const parts = path.split(".");
    let node = tree;
    for (const part of parts.slice(0, -1)) node = (node[part] ??= {}) as Tree;
    node[parts[parts.length - 1]] = procedure;
  }
  const build = (node: Tree): AnyRouter =>
    t.router(Object.fromEntries(Object.entries(node).map(([k, v]) => [k, typeof v === "function" ? v : build(v as Tree)])));
  return build(tree);
}

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST, PUT, HEAD, OPTIONS",
  "access-control-allow-headers": "authorization, content-type, x-vercel-protection-bypass, trpc-accept",
  "access-control-max-age": "600",
};

// A body larger than this is only measured (its length and hash), so
// that a test can send hundreds of MiB.
const KEPT_BYTES = 64 << 20;

type Body = Buffer & { size?: number; sha256?: string };

function readBody(req: IncomingMessage): Promise<Body> {
  return new Promise((resolve, reject) => {
    let chunks: Buffer[] | null = [];
    let size = 0;
    const hash = createHash("sha256");
    req.on("data", (c: Buffer) => {
      size += c.length;
      hash.update(c);
      if (chunks && size > KEPT_BYTES) chunks = null;
      chunks?.push(c);
    });
    req.on("end", () => resolve(Object.assign(Buffer.concat(chunks ?? []), { size, sha256: hash.digest("hex") })));
    req.on("error", reject);
  });
}

function storageRoute(fake: FakeDashboard, held: (() => void)[]): RouteHandler {
  return async (req, body, res) => {
    if (req.method !== "PUT") {
      res.writeHead(405);
      res.end();
      return;
    }
    if (fake.storage.hold) await new Promise<void>((resolve) => held.push(resolve));
    if (fake.storage.failNext > 0) {
      fake.storage.failNext -= 1;
      res.writeHead(500, { "content-type": "text/html" });
      res.end("<html><body><h1>500 Internal Server Error</h1></body></html>");
      return;
    }
    const id = (req.url ?? "").split("?")[0].slice("/storage/".length);
    const { size = body.length, sha256 = "" } = body as Body;
    fake.stored.push({ id, contentType: String(req.headers["content-type"] ?? ""), headers: req.headers, bytes: body, size, sha256 });
    res.writeHead(200);
    res.end();
  };
}

export async function startFakeDashboard(options: FakeDashboardOptions = {}): Promise<FakeDashboard> {
  const held: (() => void)[] = [];
  const fake: FakeDashboard = {
    url: "",
    requests: [],
    switches: { refuseKey: false, stationOnlyKey: false, delayMs: 0, unitNotFound: false, emptyUsers: false, noInstallation: false },
    userKeys: new Set([USER_KEY]),
    stationKeys: new Set([STATION_KEY]),
    user: {
      id: "user-1",
      email: "ada@example.com",
      name: "Ada Tester",
      image: null,
      organization: { id: "org-1", slug: "acme" },
    },
    procedures: [
      { id: "proc-1", name: "Board bring-up" },
      { id: "proc-2", name: "Final test" },
    ],
    runs: [],
    runUpdates: [],
    uploads: [],
    tokensIssued: 0,
    stored: [],
    storage: { failNext: 0, hold: false },
    releasePuts() {
      fake.storage.hold = false;
      for (const release of held.splice(0)) release();
    },
    routes: new Map(Object.entries(options.routes ?? {})),
    callsOf(path) {
      return fake.requests.filter((r) => {
        const m = r.url.match(/^\/api\/trpc\/([^?]*)/);
        return m !== null && decodeURIComponent(m[1]).split(",").includes(path);
      });
    },
    close: async () => {},
  };
  if (!fake.routes.has("/storage/")) fake.routes.set("/storage/", storageRoute(fake, held));
  const router = routerOf({ ...standardProcedures(fake), ...(options.procedures?.(t, fake) ?? {}) });

  // Addresses of any length: a batch of many calls is one long GET.
  const server: Server = createServer({ maxHeaderSize: 16 * 1024 * 1024 }, async (req, res) => {
    try {
      const body = await readBody(req);
      if (req.method === "OPTIONS") {
        res.writeHead(204, CORS);
        return res.end();
      }
      fake.requests.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body: body.toString("utf8") });
      if (fake.switches.delayMs > 0) await new Promise((r) => setTimeout(r, fake.switches.delayMs));
      const path = (req.url ?? "/").split("?")[0];
      for (const [prefix, handler] of fake.routes) {
        if (path.startsWith(prefix)) {
          for (const [k, v] of Object.entries(CORS)) res.setHeader(k, v);
          return await handler(req, body, res);
        }
      }
      if (!path.startsWith("/api/trpc/")) {
        // The dashboard's own pages (the ping's HEAD, the sign-in page).
        res.writeHead(200, { ...CORS, "content-type": "text/html" });
        return res.end(req.method === "HEAD" ? undefined : "<html><body>dashboard</body></html>");
      }
      const headers = new Headers();
      for (const [k, v] of Object.entries(req.headers)) if (typeof v === "string") headers.set(k, v);
      const request = new Request(`http://${req.headers.host}${req.url}`, {
        method: req.method,
        headers,
        body: req.method === "GET" || req.method === "HEAD" ? undefined : new Uint8Array(body),
      });
      const response = await fetchRequestHandler({
        endpoint: "/api/trpc",
        req: request,
        router,
        createContext: ({ req: r }) => ({ key: bearer(r.headers), fake }),
      });
      const out: Record<string, string> = { ...CORS };
      response.headers.forEach((v, k) => (out[k] = v));
      res.writeHead(response.status, out);
      res.end(Buffer.from(await response.arrayBuffer()));
    } catch (error) {
      if (!res.headersSent) res.writeHead(500, CORS);
      res.end(String(error));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  fake.url = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  fake.close = () =>
    new Promise<void>((resolve) => {
      server.close(() => resolve());
      // A delayed answer still waiting does not hold the close up.
      server.closeAllConnections();
    });
  return fake;
}
