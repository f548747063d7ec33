// The test runner's stand-in for the application shell: the key-value store
// plug-in on real files in a fresh data folder, the editor settings file in
// a fresh configuration folder, and records of what the page asked the
// window and the opener to do.

import { mkdtempSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };

export class StandInShell {
  readonly home = mkdtempSync(join(tmpdir(), "zr-e2e-home-"));
  readonly dataDir = join(this.home, "data");
  readonly configDir = join(this.home, "config");
  readonly opened: string[] = [];
  fullscreen = false;
  webviewZoom = 1;
  // Commands the test answers itself.
  readonly overrides = new Map<string, (args: Record<string, any>) => unknown>();
  private readonly open = new Map<number, { name: string; data: Record<string, unknown> }>();
  private nextRid = 1;

  constructor() {
    mkdirSync(this.dataDir, { recursive: true });
    mkdirSync(this.configDir, { recursive: true });
  }

  storeFile(name: string): string {
    return join(this.dataDir, name);
  }

  readStore(name: string): unknown {
    return JSON.parse(readFileSync(this.storeFile(name), "utf8"));
  }

  writeStore(name: string, text: string): void {
    writeFileSync(this.storeFile(name), text);
  }

  dispose(): void {
    rmSync(this.home, { recursive: true, force: true });
  }

  private writeAtomically(path: string, text: string): void {
    const tmp = `${path}.tmp-${process.pid}`;
    writeFileSync(tmp, text, { mode: 0o600 });
    renameSync(tmp, path);
  }

  handle(command: string, args: Record<string, any> = {}): Answer {
    try {
      const override = this.overrides.get(command);
      return { ok: true, value: override ? override(args) : this.dispatch(command, args) };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : error };
    }
  }

  private dispatch(command: string, a: Record<string, any>): unknown {
    switch (command) {
      case "plugin:store|load": {
        if (typeof a.path !== "string" || a.path.includes("/") || a.path.includes("..")) throw `store name must be a plain file name: ${a.path}`;
        const file = this.storeFile(a.path);
        const data = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
        const rid = this.nextRid++;
        this.open.set(rid, { name: a.path, data });
        return rid;
      }
      case "plugin:store|get": {
        const data = this.store(a.rid).data;
        return a.key in data ? [data[a.key], true] : [null, false];
      }
      case "plugin:store|set":
        this.store(a.rid).data[a.key] = a.value;
        return null;
      case "plugin:store|delete":
        return delete this.store(a.rid).data[a.key];
      case "plugin:store|save": {
        const s = this.store(a.rid);
        this.writeAtomically(this.storeFile(s.name), JSON.stringify(s.data, null, 2));
        return null;
      }
      case "load_editor_settings": {
        const file = join(this.configDir, "editor_settings.json");
        return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : { sequential_dependencies: true };
      }
      case "save_editor_settings":
        this.writeAtomically(join(this.configDir, "editor_settings.json"), JSON.stringify(a.settings));
        return null;
      case "plugin:shell|open":
        this.opened.push(a.path);
        return null;
      case "plugin:window|set_fullscreen":
        this.fullscreen = a.value;
        return null;
      case "plugin:webview|set_webview_zoom":
        this.webviewZoom = a.value;
        return null;
      case "plugin:app|version":
        return "1.4.3";
    }
    throw `Command ${command} not found`;
  }

  private store(rid: number) {
    const s = this.open.get(rid);
    if (!s) throw `no store has the resource id ${rid}`;
    return s;
  }
}
