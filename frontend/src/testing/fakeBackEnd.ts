// A small stand-in for the back end's procedure commands in unit tests: the
// files are JSON texts of procedure definitions in memory; events are
// delivered to the listeners the page subscribed. Every call yields to the
// event loop first, as the real channel does.

import { setShellTransport, type ShellEvent } from "../shell";
import type { ProcedureDefinition } from "../bindings";

type Handler = (args: Record<string, any>) => unknown;

export type FakeBackEnd = {
  files: Map<string, string>;
  settings: Record<string, unknown>;
  calls: { command: string; args: Record<string, any> }[];
  // Commands answered by the test instead (an answer, a thrown error, or a
  // promise the test resolves later).
  handlers: Map<string, Handler>;
  emit(event: string, payload: unknown): void;
  writeConfig(path: string, config: ProcedureDefinition): void;
  readConfig(path: string): ProcedureDefinition;
  count(command: string): number;
};

// A microtask, not a timer: tests run on fake timers.
const tick = () => Promise.resolve();

export function installFakeBackEnd(): FakeBackEnd {
  const listeners = new Map<string, Set<(e: ShellEvent<unknown>) => void>>();
  const fake: FakeBackEnd = {
    files: new Map(),
    settings: {},
    calls: [],
    handlers: new Map(),
    emit(event, payload) {
      listeners.get(event)?.forEach((h) => h({ event, payload }));
    },
    writeConfig(path, config) {
      fake.files.set(path, JSON.stringify(config, null, 2));
    },
    readConfig(path) {
      return JSON.parse(fake.files.get(path)!);
    },
    count: (command) => fake.calls.filter((c) => c.command === command).length,
  };
  const dispatch = (command: string, a: Record<string, any>): unknown => {
    switch (command) {
      case "plugin:store|load":
        return 1;
      case "plugin:store|get":
        return a.key in fake.settings ? [fake.settings[a.key], true] : [null, false];
      case "plugin:store|set":
        fake.settings[a.key] = a.value;
        return null;
      case "plugin:store|save":
        return null;
      case "file_exists":
        return fake.files.has(a.path);
      case "read_procedure_file": {
        const text = fake.files.get(a.procedureFile);
        if (text === undefined) throw { code: "file-not-found", message: `No such file: ${a.procedureFile}` };
        return text;
      }
      case "write_procedure_file":
        fake.files.set(a.procedureFile, a.content);
        return null;
      case "load_procedure": {
        const text = fake.files.get(a.procedureFile);
        if (text === undefined) throw { code: "file-not-found", message: `No such file: ${a.procedureFile}` };
        let config: ProcedureDefinition;
        try {
          config = JSON.parse(text);
        } catch {
          throw { code: "yaml-parse-error", message: "Failed to parse YAML: bad text" };
        }
        const dir = a.procedureFile.slice(0, a.procedureFile.lastIndexOf("/"));
        return { procedure_dir: dir, config, validation: { is_valid: true, diagnostics: [], phase_plugs: {} } };
      }
      case "save_yaml_config":
        fake.files.set(a.procedureFile, JSON.stringify(JSON.parse(a.configJson), null, 2));
        return "saved";
      case "watch_yaml_file":
      case "unwatch_yaml_file":
        return null;
    }
    throw `Command ${command} not found`;
  };
  setShellTransport({
    async invoke(command, args) {
      const a = (args ?? {}) as Record<string, any>;
      fake.calls.push({ command, args: a });
      await tick();
      const handler = fake.handlers.get(command);
      return handler ? handler(a) : dispatch(command, a);
    },
    async listen(event, handler) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return () => void set.delete(handler);
    },
    async once() {
      return () => {};
    },
    async emit(event, payload) {
      fake.emit(event, payload);
    },
  });
  return fake;
}
