// Access layer for the shell's key-value store files. One store per file for
// the life of the front end: a second use while the first load is under way
// waits for that load. Writes to one file run one after another, so two
// read-modify-write updates started together both land.

import { store as shellStore, type StoreHandle } from "./shell";

export type Store = {
  readonly file: string;
  get(key: string): Promise<{ value: unknown; exists: boolean }>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<boolean>;
  save(): Promise<void>;
  // Runs `update` after every update queued before it on this file.
  exclusive<T>(update: () => Promise<T>): Promise<T>;
};

const stores = new Map<string, Promise<Store>>();
// The stores whose load has ended, for a use that must not wait a turn.
const loaded = new Map<string, Store>();

function makeStore(file: string, handle: StoreHandle): Store {
  let tail: Promise<unknown> = Promise.resolve();
  let queued = 0;
  return {
    file,
    get: (key) => shellStore.get(handle, key),
    set: (key, value) => shellStore.set(handle, key, value),
    delete: (key) => shellStore.delete(handle, key),
    save: () => shellStore.save(handle),
    exclusive<T>(update: () => Promise<T>): Promise<T> {
      // With none before it, an update starts in the caller's own turn: its
      // first call goes out before the work the caller's event goes on to
      // do (the menu it closes, say).
      const run = queued === 0 ? startNow(update) : tail.then(update, update);
      queued++;
      tail = run.then(
        () => void queued--,
        () => void queued--,
      );
      return run;
    },
  };
}

function startNow<T>(update: () => Promise<T>): Promise<T> {
  try {
    return update();
  } catch (error) {
    return Promise.reject(error);
  }
}

export function getOrCreateStore(file: string): Promise<Store> {
  let pending = stores.get(file);
  if (pending === undefined) {
    pending = shellStore.load(file).then((handle) => makeStore(file, handle));
    stores.set(file, pending);
    const mine = pending;
    mine.then(
      (store) => stores.get(file) === mine && loaded.set(file, store),
      // A failed load is not kept: the next use tries again.
      () => stores.get(file) === mine && stores.delete(file),
    );
  }
  return pending;
}

// The store of `file` at once when its load has ended, else the load.
function storeOf(file: string): Store | Promise<Store> {
  return loaded.get(file) ?? getOrCreateStore(file);
}

// Forgets every loaded store (tests start from a clean table).
export function resetStoresForTests(): void {
  stores.clear();
  loaded.clear();
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

export async function loadFromStore<T>(file: string, key: string, defaultValue: T): Promise<T> {
  try {
    const s = await getOrCreateStore(file);
    const { value, exists } = await s.get(key);
    return exists && value !== undefined ? (value as T) : defaultValue;
  } catch (error) {
    console.error(`Failed to load ${key} from ${file}`, errorText(error));
    return defaultValue;
  }
}

export async function saveToStore(file: string, key: string, value: unknown): Promise<boolean> {
  try {
    const s = await getOrCreateStore(file);
    await s.exclusive(async () => {
      await s.set(key, value);
      await s.save();
    });
    return true;
  } catch (error) {
    console.error(`Failed to save ${key} to ${file}`, errorText(error));
    return false;
  }
}

export const SETTINGS_FILE = "studio-settings.json";
const RECENT_KEY = "recent-procedures";
const I18N_KEY = "i18n";
const RECENT_LIMIT = 10;

async function readRecent(s: Store): Promise<string[]> {
  const { value, exists } = await s.get(RECENT_KEY);
  if (!exists) return [];
  if (!Array.isArray(value) || !value.every((p) => typeof p === "string")) {
    console.error(`${SETTINGS_FILE}: "${RECENT_KEY}" is not a list of texts; using an empty list`);
    return [];
  }
  return value;
}

async function writeRecent(s: Store, list: string[]): Promise<void> {
  await s.set(RECENT_KEY, list);
  await s.save();
}

// The settings file "studio-settings.json". Failures of the store plug-in
// propagate to the caller.
export const appStorage = {
  async getRecentProcedures(): Promise<string[]> {
    return readRecent(await getOrCreateStore(SETTINGS_FILE));
  },
  async addRecentProcedure(filePath: string): Promise<void> {
    const s = await getOrCreateStore(SETTINGS_FILE);
    await s.exclusive(async () => {
      const list = (await readRecent(s)).filter((p) => p !== filePath);
      await writeRecent(s, [filePath, ...list].slice(0, RECENT_LIMIT));
    });
  },
  async removeRecentProcedure(filePath: string): Promise<void> {
    const s = await getOrCreateStore(SETTINGS_FILE);
    await s.exclusive(async () => {
      await writeRecent(s, (await readRecent(s)).filter((p) => p !== filePath));
    });
  },
  async getI18n(): Promise<string> {
    const s = await getOrCreateStore(SETTINGS_FILE);
    const { value, exists } = await s.get(I18N_KEY);
    if (!exists) return "en";
    if (typeof value !== "string") {
      console.error(`${SETTINGS_FILE}: "${I18N_KEY}" is not a text; using "en"`);
      return "en";
    }
    return value;
  },
  // The write goes out in the caller's turn once the file is loaded: a
  // language switch waits for it, and for nothing else.
  async setI18n(code: string): Promise<void> {
    const known = storeOf(SETTINGS_FILE);
    const s = known instanceof Promise ? await known : known;
    await s.exclusive(async () => {
      await s.set(I18N_KEY, code);
      await s.save();
    });
  },
};
