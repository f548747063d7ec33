// A fake update endpoint on 127.0.0.1 for the self-update tests: releases
// signed with a throw-away minisign key made for the test run, the release
// file sent in pieces (with or without its length), and a log of every
// request it answered.
//
//   const server = await startUpdateServer(dir);
//   server.release = { version: "1.5.0", file: bytes };      // signed with the test key
//   server.release = { version: "1.5.0", file: bytes, signedFile: other };  // signed badly
//   server.mode = "unreachable";                              // every connection dropped

import { execFileSync } from "node:child_process";
import { createServer, type Server } from "node:http";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { AddressInfo } from "node:net";

export type Release = {
  version?: string;
  notes?: string;
  file: Buffer;
  // Signed in place of `file` (a bad signature for what is sent).
  signedFile?: Buffer;
  // Sent without a Content-Length.
  noLength?: boolean;
};

export type UpdateServer = {
  url: string;
  // The endpoint as the application's configuration names it.
  endpoint: string;
  // The minisign public key, Base64, as the build carries it.
  pubkey: string;
  mode: "release" | "none" | "unreachable";
  release: Release | null;
  // Pieces the file is sent in, and the pause between them.
  pieces: number;
  pauseMs: number;
  log: string[];
  // Release files being sent now.
  sending: number;
  close(): Promise<void>;
};

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function startUpdateServer(dir: string): Promise<UpdateServer> {
  const pub = join(dir, "update-key.pub");
  const sec = join(dir, "update-key.sec");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", sec], { stdio: "ignore" });
  // The trusted comment names the release's version, as a release's does.
  const sign = (bytes: Buffer, version: string): string => {
    const file = join(dir, "to-sign.bin");
    writeFileSync(file, bytes);
    const comment = `timestamp:1764547200\tfile:update.bin\tversion:${version}`;
    execFileSync("minisign", ["-S", "-s", sec, "-m", file, "-x", `${file}.minisig`, "-t", comment], { stdio: "ignore" });
    return readFileSync(`${file}.minisig`).toString("base64");
  };
  const signatures = new Map<Buffer, Map<string, string>>();
  const signatureOf = (release: Release) => {
    const signed = release.signedFile ?? release.file;
    if (!signatures.has(signed)) signatures.set(signed, new Map());
    const byVersion = signatures.get(signed)!;
    const version = release.version ?? "";
    if (!byVersion.has(version)) byVersion.set(version, sign(signed, version));
    return byVersion.get(version)!;
  };

  const state: UpdateServer = {
    url: "",
    endpoint: "",
    pubkey: readFileSync(pub).toString("base64"),
    mode: "none",
    release: null,
    pieces: 20,
    pauseMs: 100,
    log: [],
    sending: 0,
    close: async () => {},
  };
  const server: Server = createServer(async (req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    state.log.push(`${req.method} ${path}`);
    if (state.mode === "unreachable") {
      req.socket.destroy();
      return;
    }
    const release = state.release;
    if (path.startsWith("/update/")) {
      if (state.mode === "none" || !release) {
        res.writeHead(204);
        res.end();
        return;
      }
      const answer: Record<string, unknown> = { pub_date: "2026-12-01T00:00:00Z", url: `${state.url}/files/update.bin`, signature: signatureOf(release) };
      if (release.version !== undefined) answer.version = release.version;
      if (release.notes !== undefined) answer.notes = release.notes;
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(answer));
      return;
    }
    if (path === "/files/update.bin" && release) {
      const bytes = release.file;
      res.writeHead(200, release.noLength ? { "content-type": "application/octet-stream" } : { "content-type": "application/octet-stream", "content-length": String(bytes.length) });
      const size = Math.ceil(bytes.length / state.pieces);
      state.sending++;
      try {
        for (let at = 0; at < bytes.length; at += size) {
          res.write(bytes.subarray(at, at + size));
          await sleep(state.pauseMs);
        }
        res.end();
      } finally {
        state.sending--;
      }
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  state.url = `http://127.0.0.1:${port}`;
  state.endpoint = `${state.url}/update/{{target}}-{{arch}}/{{current_version}}`;
  state.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return state;
}

// The requests of `log` for the release file.
export const fileRequests = (log: string[]) => log.filter((l) => l === "GET /files/update.bin").length;
export const checkRequests = (log: string[]) => log.filter((l) => l.startsWith("GET /update/")).length;
