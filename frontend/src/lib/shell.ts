// The shell plug-in calls the front end makes, over the façade's invoke.
// Every call rejects with the plug-in's own error value unchanged.

import { convertFileSrc, invoke, eventHandle, type UnlistenFn } from "../shell";

export type StoreHandle = { rid: number; path: string };

export type DialogFilter = { name: string; extensions: string[] };

export type OpenDialogOptions = {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  directory?: boolean;
  multiple?: boolean;
};

export type SaveDialogOptions = {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
};

export type UpdateInfo = { version: string; currentVersion?: string; body?: string | null; date?: string | null; rid?: number };

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

// Key-value store files ("studio-settings.json" and the like).
export const store = {
  async load(path: string): Promise<StoreHandle> {
    // The access layer saves explicitly after every write.
    const rid = await invoke<number>("plugin:store|load", { path, options: { autoSave: false } });
    return { rid, path };
  },
  async get(handle: StoreHandle, key: string): Promise<{ value: unknown; exists: boolean }> {
    const [value, exists] = await invoke<[unknown, boolean]>("plugin:store|get", { rid: handle.rid, key });
    return { value, exists };
  },
  set(handle: StoreHandle, key: string, value: unknown): Promise<void> {
    return invoke<void>("plugin:store|set", { rid: handle.rid, key, value });
  },
  delete(handle: StoreHandle, key: string): Promise<boolean> {
    return invoke<boolean>("plugin:store|delete", { rid: handle.rid, key });
  },
  save(handle: StoreHandle): Promise<void> {
    return invoke<void>("plugin:store|save", { rid: handle.rid });
  },
};

export const dialog = {
  open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
    return invoke("plugin:dialog|open", { options });
  },
  save(options: SaveDialogOptions = {}): Promise<string | null> {
    return invoke("plugin:dialog|save", { options });
  },
};

export const fs = {
  // Writes a whole text file (created or replaced).
  writeTextFile(path: string, contents: string): Promise<void> {
    const bytes = Array.from(new TextEncoder().encode(contents));
    return invoke("plugin:fs|write_file", { path, data: bytes, options: {} });
  },
  // Writes a whole file's bytes (created or replaced).
  writeFile(path: string, data: Uint8Array): Promise<void> {
    return invoke("plugin:fs|write_file", { path, data: Array.from(data), options: {} });
  },
};

// The path plug-in's number for the home folder.
const HOME_DIRECTORY = 21;

export const path = {
  homeDir(): Promise<string> {
    return invoke("plugin:path|resolve_directory", { directory: HOME_DIRECTORY });
  },
  join(...paths: string[]): Promise<string> {
    return invoke("plugin:path|join", { paths });
  },
  basename(p: string): Promise<string> {
    return invoke("plugin:path|basename", { path: p });
  },
  dirname(p: string): Promise<string> {
    return invoke("plugin:path|dirname", { path: p });
  },
};

export type HttpResponse = { status: number; statusText: string; headers: [string, string][]; body: Uint8Array };

export const http = {
  // A request outside the web view's policy (template downloads), or one
  // whose body is a file the shell sends from the disk as it reads it
  // (`bodyFile`: an attachment of a run folder, never held in the page).
  async fetch(url: string, init: { method?: string; headers?: Record<string, string>; bodyFile?: string } = {}): Promise<HttpResponse> {
    const data = init.bodyFile === undefined ? { data: null } : { dataFile: init.bodyFile };
    const rid = await invoke<number>("plugin:http|fetch", {
      clientConfig: { method: init.method ?? "GET", url, headers: Object.entries(init.headers ?? {}), ...data },
    });
    const sent = await invoke<{ status: number; statusText: string; headers: [string, string][]; rid: number }>(
      "plugin:http|fetch_send",
      { rid },
    );
    // The body comes as its bytes; a caller the shell hands no bytes gets
    // {"text"} when it is UTF-8, else {"base64"}.
    const body = await invoke<Uint8Array | { text?: string; base64?: string }>("plugin:http|fetch_read_body", { rid: sent.rid });
    const bytes =
      body instanceof Uint8Array
        ? body
        : typeof body.text === "string"
          ? new TextEncoder().encode(body.text)
          : Uint8Array.from(atob(body.base64 ?? ""), (c) => c.charCodeAt(0));
    return { status: sent.status, statusText: sent.statusText, headers: sent.headers, body: bytes };
  },
};

export const opener = {
  // Opens an address in the system browser.
  openUrl(url: string): Promise<void> {
    return invoke("plugin:shell|open", { path: url });
  },
};

// The updater's progress events carry the channel number the download
// call named, so a download hears only its own.
type ProgressEvent = DownloadEvent & { channel?: unknown };
let nextChannel = 1;

export const updater = {
  check(): Promise<UpdateInfo | null> {
    return invoke("plugin:updater|check", {});
  },
  async download(update: UpdateInfo, onEvent: (e: DownloadEvent) => void): Promise<void> {
    const channel = nextChannel++;
    const unlisten = await eventHandle<ProgressEvent>("updater-download-progress").listen((e) => {
      if (e.payload.channel === channel) onEvent(e.payload);
    });
    try {
      await invoke("plugin:updater|download", { rid: update.rid, onEvent: channel });
    } finally {
      unlisten();
    }
  },
  install(update: UpdateInfo): Promise<void> {
    return invoke("plugin:updater|install", { rid: update.rid });
  },
};

export const app = {
  version(): Promise<string> {
    return invoke("plugin:app|version");
  },
  restart(): Promise<void> {
    return invoke("plugin:process|restart");
  },
};

export const appWindow = {
  setFullscreen(value: boolean): Promise<void> {
    return invoke("plugin:window|set_fullscreen", { label: "main", value });
  },
  setZoom(value: number): Promise<void> {
    return invoke("plugin:webview|set_webview_zoom", { label: "main", value });
  },
};

export const deepLink = {
  onOpenUrl(handler: (urls: string[]) => void): Promise<UnlistenFn> {
    return eventHandle<string[]>("deep-link://new-url").listen((e) => handler(e.payload));
  },
};

// The address under which the web view shows a local file (the shell's asset
// protocol, or the bridge's asset path).
export { convertFileSrc };

// True inside the application shell (a transport is installed), false in a
// plain browser.
let inShell = false;
export function setInShell(value: boolean): void {
  inShell = value;
}
export function isInShell(): boolean {
  return inShell;
}
