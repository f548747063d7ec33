// An in-memory stand-in for the shell's store plug-in and commands, for unit
// tests. Every call yields to the event loop first, as the real channel does.

import { setShellTransport, type ShellTransport } from "../shell";

export type MemoryShell = {
  files: Map<string, Record<string, unknown>>;
  calls: { command: string; args?: Record<string, unknown> }[];
  // Commands answered by the test (name -> answer or thrown error).
  handlers: Map<string, (args?: Record<string, unknown>) => unknown>;
  failLoad: Set<string>;
  failSave: Set<string>;
};

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

export function installMemoryShell(): MemoryShell {
  const shell: MemoryShell = { files: new Map(), calls: [], handlers: new Map(), failLoad: new Set(), failSave: new Set() };
  const open = new Map<number, { path: string; data: Record<string, unknown> }>();
  let nextRid = 1;
  const transport: ShellTransport = {
    async invoke(command, args) {
      shell.calls.push({ command, args });
      await tick();
      const a = (args ?? {}) as Record<string, any>;
      const handler = shell.handlers.get(command);
      if (handler) return handler(args);
      switch (command) {
        case "plugin:store|load": {
          if (shell.failLoad.has(a.path)) throw `cannot read ${a.path}`;
          const rid = nextRid++;
          open.set(rid, { path: a.path, data: structuredClone(shell.files.get(a.path) ?? {}) });
          return rid;
        }
        case "plugin:store|get": {
          const data = open.get(a.rid)!.data;
          return a.key in data ? [data[a.key], true] : [null, false];
        }
        case "plugin:store|set":
          open.get(a.rid)!.data[a.key] = structuredClone(a.value);
          return null;
        case "plugin:store|delete":
          return delete open.get(a.rid)!.data[a.key];
        case "plugin:store|save": {
          const s = open.get(a.rid)!;
          if (shell.failSave.has(s.path)) throw `cannot write ${s.path}`;
          shell.files.set(s.path, structuredClone(s.data));
          return null;
        }
      }
      throw `Command ${command} not found`;
    },
    listen: async () => () => {},
    once: async () => () => {},
    emit: async () => {},
  };
  setShellTransport(transport);
  return shell;
}
