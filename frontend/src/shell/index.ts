// The shell façade: the four operations of the desktop shell's script
// interface that the bindings use. The page installs the desktop transport
// with installShell() (the window's channel or the test bridge's socket,
// ./transport.ts); tests install a mock with setShellTransport().

import { connectShell } from "./transport";

export { convertFileSrc } from "./transport";

export type UnlistenFn = () => void;

export type ShellEvent<T> = {
  event: string;
  payload: T;
};

export type EventTarget = { label: string };

export type ShellTransport = {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent<unknown>) => void, target?: EventTarget): Promise<UnlistenFn>;
  once(event: string, handler: (event: ShellEvent<unknown>) => void, target?: EventTarget): Promise<UnlistenFn>;
  emit(event: string, payload: unknown, target?: EventTarget): Promise<void>;
};

let transport: ShellTransport | null = null;

export function setShellTransport(next: ShellTransport | null): void {
  transport = next;
}

// Connects to the back end the page runs against and makes it current.
export function installShell(): void {
  setShellTransport(connectShell());
}

function current(): ShellTransport {
  if (transport === null) {
    throw new Error("No shell transport installed");
  }
  return transport;
}

export function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  // A command without arguments is invoked with no argument object at all.
  const shell = current();
  return (args === undefined ? shell.invoke(command) : shell.invoke(command, args)) as Promise<T>;
}

export type EventOperations<T> = {
  listen(handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn>;
  once(handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn>;
  emit(payload: T): Promise<void>;
};

export type EventHandle<T> = EventOperations<T> & ((window: EventTarget) => EventOperations<T>);

function operations<T>(name: string, target?: EventTarget): EventOperations<T> {
  return {
    listen: (handler) => current().listen(name, handler as (event: ShellEvent<unknown>) => void, target),
    once: (handler) => current().once(name, handler as (event: ShellEvent<unknown>) => void, target),
    emit: (payload) => current().emit(name, payload, target),
  };
}

export function eventHandle<T>(name: string): EventHandle<T> {
  const bound = (window: EventTarget): EventOperations<T> => operations<T>(name, window);
  return Object.assign(bound, operations<T>(name));
}
