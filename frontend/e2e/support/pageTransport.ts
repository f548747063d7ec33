// The page side of the browser tests' stand-in shell: every invoke goes to
// the test runner through a binding it exposes; events come back through
// window.__zrEmit. Also hands the tests the error toast.

import { setShellTransport, type ShellEvent } from "../../src/shell";
import { errorToast } from "../../src/lib/errorToast";

type Answer = { ok: true; value: unknown } | { ok: false; error: unknown };

declare global {
  interface Window {
    __zrInvoke(command: string, args?: Record<string, unknown>): Promise<Answer>;
    __zrEmit(event: string, payload: unknown): void;
    __zrErrorToast: typeof errorToast;
  }
}

export function installTransport(): boolean {
  const handlers = new Map<string, Set<(e: ShellEvent<unknown>) => void>>();
  const add = (event: string, handler: (e: ShellEvent<unknown>) => void) => {
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => void set.delete(handler);
  };
  window.__zrEmit = (event, payload) => handlers.get(event)?.forEach((h) => h({ event, payload }));
  window.__zrErrorToast = errorToast;
  setShellTransport({
    async invoke(command, args) {
      const answer = await window.__zrInvoke(command, args);
      if (answer.ok) return answer.value;
      throw answer.error;
    },
    listen: async (event, handler) => add(event, handler),
    once: async (event, handler) => {
      const off = add(event, (e) => {
        off();
        handler(e);
      });
      return off;
    },
    emit: async (event, payload) => window.__zrEmit(event, payload),
  });
  return true;
}
