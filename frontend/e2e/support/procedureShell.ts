// The stand-in shell with the procedure commands on real files in temporary
// folders, scripted dialog answers, HTTP to 127.0.0.1 only, and file
// watching that reports changes to the page.

import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { parse, stringify } from "yaml";
import { StandInShell, type Answer } from "./standInShell";

type Emit = (event: string, payload: unknown) => Promise<void>;

export class ProcedureShell extends StandInShell {
  readonly dialogAnswers: (string | null)[] = [];
  readonly saveRefusals = new Set<string>();
  emit: Emit = async () => {};
  private readonly watches = new Map<string, { timer: NodeJS.Timeout; text: string | null }>();
  private readonly bodies = new Map<number, { status: number; statusText: string; headers: [string, string][]; body: number[] }>();
  private rid = 1000;

  override dispose(): void {
    for (const w of this.watches.values()) clearInterval(w.timer);
    super.dispose();
  }

  async handleAsync(command: string, a: Record<string, any> = {}): Promise<Answer> {
    try {
      const value = await this.procedureCommand(command, a);
      if (value !== NOT_MINE) return { ok: true, value };
    } catch (error) {
      return { ok: false, error: error instanceof Error ? error.message : error };
    }
    return this.handle(command, a);
  }

  private read(path: string): string | null {
    try {
      return readFileSync(path, "utf8");
    } catch {
      return null;
    }
  }

  private async procedureCommand(command: string, a: Record<string, any>): Promise<unknown> {
    switch (command) {
      case "file_exists":
        return existsSync(a.path);
      case "read_procedure_file": {
        const text = this.read(a.procedureFile);
        if (text === null) throw { code: "file-not-found", message: `No such file: ${a.procedureFile}` };
        return text;
      }
      case "write_procedure_file":
        writeFileSync(a.procedureFile, a.content);
        return null;
      case "create_directory":
        mkdirSync(a.path, { recursive: true });
        return null;
      case "load_procedure": {
        const text = this.read(a.procedureFile);
        if (text === null || statSync(a.procedureFile).isDirectory()) throw { code: "file-not-found", message: `No test YAML file found: ${a.procedureFile}` };
        let config: any;
        try {
          config = parse(text) ?? {};
        } catch (error) {
          throw { code: "yaml-parse-error", message: `Failed to parse YAML: ${(error as Error).message}` };
        }
        for (const stage of ["setup", "main", "teardown"]) for (const p of config[stage] ?? []) p.key ??= String(p.name).toLowerCase().replace(/[^a-z0-9]+/g, "_");
        const findings = (config.findings ?? []) as string[];
        const diagnostics = findings.map((message) => ({ severity: "Error", code: "fixture", message, start_line: 1, start_column: 1, end_line: 1, end_column: 1, source: "fixture", related_info: [] }));
        return { procedure_dir: dirname(a.procedureFile), config, validation: { is_valid: diagnostics.length === 0, diagnostics, phase_plugs: {} } };
      }
      case "save_yaml_config": {
        const config = JSON.parse(a.configJson);
        if (this.saveRefusals.has(a.procedureFile)) throw { code: "validation-error", message: "name: longer than 100 characters" };
        writeFileSync(a.procedureFile, stringify(config));
        return "Saved";
      }
      case "watch_yaml_file": {
        if (this.watches.has(a.path)) return null;
        const w = { text: this.read(a.path), timer: setInterval(() => this.poll(a.path), 250) };
        this.watches.set(a.path, w);
        return null;
      }
      case "unwatch_yaml_file": {
        const w = this.watches.get(a.path);
        if (w) clearInterval(w.timer);
        this.watches.delete(a.path);
        return null;
      }
      case "plugin:dialog|open":
      case "plugin:dialog|save":
        if (this.dialogAnswers.length === 0) throw "no scripted dialog answer";
        return this.dialogAnswers.shift();
      case "plugin:path|resolve_directory":
        return this.home;
      case "plugin:path|join":
        return join(...a.paths);
      case "plugin:fs|write_file":
        writeFileSync(a.path, Buffer.from(a.data));
        return null;
      case "plugin:http|fetch": {
        const { url, headers } = a.clientConfig;
        if (new URL(url).hostname !== "127.0.0.1") throw `url not allowed on the configured scope: ${url}`;
        const response = await fetch(url, { headers: Object.fromEntries(headers) });
        const rid = this.rid++;
        this.bodies.set(rid, {
          status: response.status,
          statusText: response.statusText,
          headers: [...response.headers.entries()],
          body: Array.from(new Uint8Array(await response.arrayBuffer())),
        });
        return rid;
      }
      case "plugin:http|fetch_send": {
        const b = this.bodies.get(a.rid)!;
        return { status: b.status, statusText: b.statusText, headers: b.headers, rid: a.rid };
      }
      case "plugin:http|fetch_read_body": {
        const b = this.bodies.get(a.rid)!;
        this.bodies.delete(a.rid);
        return b.body;
      }
    }
    return NOT_MINE;
  }

  private poll(path: string): void {
    const w = this.watches.get(path);
    if (!w) return;
    const text = this.read(path);
    if (text === w.text) return;
    w.text = text;
    void this.emit(text === null ? "yaml-file-deleted-event" : "yaml-file-changed-event", path).catch(() => undefined);
  }
}

const NOT_MINE = Symbol("not a procedure command");
