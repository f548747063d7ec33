// The recent procedures, with the name of each (opening and creating a
// procedure are flows: stores/flows/procedure.ts).

import { create } from "zustand";
import { commands } from "../../bindings";
import { appStorage } from "../../lib/settingsStore";
import { isUnreadable } from "./errors";
import { useProcedureStore, type ProcedureState } from "./procedureStore";

export type RecentProcedure = { procedure_file: string; name: string };

export const RECENT_LIMIT = 10;
export const NEW_PROCEDURE_TEMPLATE = "name: New Procedure\ndescription: A new test procedure\nversion: 1.0.0\n";

// Client-side navigation of the page's router.
export type PageRouter = { navigate(to: string): void | Promise<void> };

export function studioAddress(file: string): string {
  return `/studio?procedure=${encodeURIComponent(file)}`;
}

export function folderName(file: string): string {
  const parts = file.split(/[/\\]/);
  return parts.length >= 2 && parts[parts.length - 2] ? parts[parts.length - 2] : "Unknown";
}

export async function loadProcedureName(file: string): Promise<string> {
  try {
    const answer = await commands.loadProcedure(file);
    if (answer.config.name && !isUnreadable(answer.validation)) return answer.config.name;
  } catch {
    // the folder's name instead
  }
  return folderName(file);
}

// The file that the page at this address opens in the studio, if any.
function fileOfPage(): string | null {
  if (typeof location === "undefined") return null;
  const url = new URL(location.href);
  return url.pathname === "/studio" ? url.searchParams.get("procedure") : null;
}

// How long a name waits at most for the page's own procedure to be asked for.
const NAME_HOLD_MS = 10_000;

// Resolves once no procedure is loading and the page's own file, if it has
// one, has been asked for: the names never delay what the page draws first.
function whenLoadsDone(): Promise<void> {
  const done = () => {
    const { procedures } = useProcedureStore.getState();
    const page = fileOfPage();
    return !Object.values(procedures).some((e) => e.isLoading) && (page === null || page in procedures);
  };
  if (done()) return Promise.resolve();
  return new Promise((resolve) => {
    const finish = () => {
      clearTimeout(timer);
      stop();
      resolve();
    };
    const timer = setTimeout(finish, NAME_HOLD_MS);
    const stop = useProcedureStore.subscribe(() => {
      if (done()) finish();
    });
  });
}

// Names are loaded one at a time in the background, after the procedure
// loads of the page: a recent list of large procedures never loads ten of
// them at once, nor while the page waits for its own.
let nameQueue: Promise<unknown> = Promise.resolve();
function queueName(file: string, apply: (name: string) => void): Promise<void> {
  const next = nameQueue
    .then(whenLoadsDone)
    .then(() => {
      const entry = useProcedureStore.getState().procedures[file];
      return entry?.config && !isUnreadable(entry.validation) ? entry.config.name || folderName(file) : loadProcedureName(file);
    })
    .then(apply);
  nameQueue = next.catch(() => undefined);
  return next;
}

// The name of a recent file. A file this window has loaded, is loading, or
// is about to load (the page's own) gives its name from that load: a large
// procedure is never loaded a second time for its name.
function nameOf(file: string, apply: (name: string) => void): Promise<void> {
  const settled = (entry: ProcedureState | undefined) => !!entry && !entry.isLoading;
  const fromLoad = (entry: ProcedureState): Promise<void> => {
    if (!entry.config) return queueName(file, apply);
    apply((!isUnreadable(entry.validation) && entry.config.name) || folderName(file));
    return Promise.resolve();
  };
  const entry = useProcedureStore.getState().procedures[file];
  if (settled(entry) && entry!.config) return fromLoad(entry!);
  if (!entry?.isLoading && file !== fileOfPage()) return queueName(file, apply);
  if (settled(entry)) return fromLoad(entry!);
  return new Promise((resolve) => {
    const stop = useProcedureStore.subscribe((state) => {
      const now = state.procedures[file];
      if (!settled(now)) return;
      stop();
      resolve(fromLoad(now!));
    });
  });
}

type LibraryState = {
  recentProcedures: RecentProcedure[];
  loadRecentProcedures(): Promise<void>;
  addRecentProcedure(file: string): Promise<void>;
  removeRecentProcedure(file: string): Promise<void>;
};

export const useProcedureLibraryStore = create<LibraryState>()((set, get) => ({
  recentProcedures: [],

  async loadRecentProcedures() {
    let paths: string[];
    try {
      paths = await appStorage.getRecentProcedures();
    } catch (error) {
      console.error("Failed to load recent procedures:", error);
      return;
    }
    // The list shows at once with folder names; the names follow.
    set({ recentProcedures: paths.map((p) => ({ procedure_file: p, name: folderName(p) })) });
    for (const file of paths) {
      void nameOf(file, (name) =>
        set((s) => ({ recentProcedures: s.recentProcedures.map((r) => (r.procedure_file === file ? { ...r, name } : r)) })),
      );
    }
  },

  async addRecentProcedure(file) {
    try {
      await appStorage.addRecentProcedure(file);
    } catch (error) {
      console.error("Failed to store recent procedure:", error);
    }
    const known = get().recentProcedures.find((r) => r.procedure_file === file);
    const put = (name: string) =>
      set((s) => ({
        recentProcedures: [{ procedure_file: file, name }, ...s.recentProcedures.filter((r) => r.procedure_file !== file)].slice(0, RECENT_LIMIT),
      }));
    put(known?.name ?? folderName(file));
    await nameOf(file, (name) => {
      if (get().recentProcedures.some((r) => r.procedure_file === file))
        set((s) => ({ recentProcedures: s.recentProcedures.map((r) => (r.procedure_file === file ? { ...r, name } : r)) }));
    });
  },

  async removeRecentProcedure(file) {
    set((s) => ({ recentProcedures: s.recentProcedures.filter((r) => r.procedure_file !== file) }));
    try {
      await appStorage.removeRecentProcedure(file);
    } catch (error) {
      console.error("Failed to remove recent procedure:", error);
    }
  },
}));

// The stored list is read once, when the page has its shell.
queueMicrotask(() => void useProcedureLibraryStore.getState().loadRecentProcedures());
