// The shown vault's folders and files as the page keeps them: every folder
// listed once when the vault opens, and the folders a change touches listed
// again as the vault's change stream reports them. The files pane draws the
// tree from it and the empty pane its newest notes; the other parts of the
// page hear the same changes through onChange.
import { batch, createSignal } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { keepStreaming, type Notices } from "@quorl/kit";
import { errorText, isUnimplemented, type WatchVaultChangesResponse } from "@quorl/quorl";
import { folderOf } from "./notetext";
import type { Services } from "./services";

export interface FileEntry {
  path: string;
  name: string;
  isFolder: boolean;
  isNote: boolean;
  modifiedAtMs: number;
}

export interface VaultChange {
  paths: string[];
  renamed: { from: string; to: string }[];
  reload: boolean;
}

// The most folders one pass lists, so a vault of very many folders still
// opens; those past it are listed when the user opens them.
const kMaxFolders = 2000;
// The most folders listed at once while the vault opens.
const kListsAtOnce = 6;

export function createVaultFiles(services: Services, notices: Notices, problem: (text: string) => void) {
  // Folder path to its entries, in the order the file service gives them
  // (folders first, then by name); a folder not listed yet is absent.
  const [folders, setFolders] = createStore<Record<string, FileEntry[]>>({});
  const [loaded, setLoaded] = createSignal(false);
  const listeners = new Set<(change: VaultChange) => void>();
  let generation = 0;
  let started = false;

  const list = async (path: string): Promise<FileEntry[] | undefined> => {
    try {
      const reply = await services.files.listFiles({ path });
      return reply.entries
        .filter((e) => !e.name.startsWith("."))
        .map((e) => ({ path: e.path, name: e.name, isFolder: e.isFolder, isNote: e.isNote, modifiedAtMs: Number(e.modifiedAtMs) }));
    } catch (err) {
      // A folder that went away between the change and the listing.
      if (!isUnimplemented(err) && !/not found|does not exist/i.test(errorText(err))) problem(errorText(err));
      return undefined;
    }
  };

  // Lists folder again and, for folders under it that were known, them too.
  const refresh = async (path: string, seen = new Set<string>()) => {
    if (seen.has(path)) return;
    seen.add(path);
    const entries = await list(path);
    if (!entries) {
      setFolders(path, undefined!);
      return;
    }
    setFolders(path, reconcile(entries, { key: "path" }));
    // A sub-folder that is gone takes its listing with it.
    for (const known of Object.keys(folders)) {
      if (folderOf(known) === path && known !== path && !entries.some((e) => e.path === known)) setFolders(known, undefined!);
    }
  };

  // The folders below path that are not listed yet, listed, as the vault's
  // opening lists them (as many in all as it does).
  const listNewBelow = async (path: string, seen: Set<string>) => {
    const fresh = (folders[path] ?? []).filter((e) => e.isFolder && !folders[e.path] && !seen.has(e.path));
    for (const e of fresh) {
      if (seen.size >= kMaxFolders) return;
      await refresh(e.path, seen);
      await listNewBelow(e.path, seen);
    }
  };

  const loadAll = async () => {
    const mine = ++generation;
    const found: Record<string, FileEntry[]> = {};
    let listed = 0;
    const queue = [""];
    while (queue.length > 0 && listed < kMaxFolders) {
      // A few folders at a time, the first of them the vault's top.
      const wave = queue.splice(0, Math.min(kListsAtOnce, kMaxFolders - listed));
      listed += wave.length;
      const lists = await Promise.all(wave.map(list));
      if (mine !== generation) return;
      wave.forEach((path, i) => {
        const entries = lists[i];
        if (!entries) return;
        found[path] = entries;
        for (const e of entries) if (e.isFolder) queue.push(e.path);
      });
      // The top shows as soon as it is listed; the folders under it, which
      // a vault of thousands of notes takes a while to list, follow.
      if (wave[0] === "" && found[""]) {
        batch(() => {
          setFolders("", reconcile(found[""], { key: "path" }));
          setLoaded(true);
        });
      }
    }
    batch(() => {
      setFolders(reconcile(found));
      setLoaded(true);
    });
  };

  const onMessage = (reply: WatchVaultChangesResponse) => {
    const change: VaultChange = {
      paths: reply.paths,
      renamed: reply.renamed.map((m) => ({ from: m.from, to: m.to })),
      reload: reply.reload,
    };
    if (!change.reload && change.paths.length === 0 && change.renamed.length === 0) return;
    if (change.reload) {
      void loadAll();
    } else {
      const touched = new Set<string>();
      for (const p of change.paths) {
        touched.add(folderOf(p));
        if (folders[p]) touched.add(p);
      }
      for (const m of change.renamed) {
        touched.add(folderOf(m.from));
        touched.add(folderOf(m.to));
      }
      // The stream names files, never folders: a file in a folder not
      // listed yet (one made on disk, copied or moved in, and any folder
      // inside it) lists again the first listed folder above it, where the
      // new folder shows, and then the new folders below it.
      const seen = new Set<string>();
      for (let path of touched) {
        while (path !== "" && !folders[path]) path = folderOf(path);
        void refresh(path, seen).then(() => listNewBelow(path, seen));
      }
    }
    for (const listener of listeners) listener(change);
  };

  let stop: (() => void) | undefined;
  return {
    folders,
    loaded,
    // The entries of a folder, listing it when it is not yet.
    entries(path: string): FileEntry[] {
      const known = folders[path];
      if (!known && loaded()) void refresh(path);
      return known ?? [];
    },
    // Every note of the vault that has been listed.
    notes(): FileEntry[] {
      return Object.values(folders).flatMap((entries) => entries.filter((e) => e.isNote));
    },
    // Every folder path, the top first.
    folderPaths(): string[] {
      return ["", ...Object.values(folders).flatMap((entries) => entries.filter((e) => e.isFolder).map((e) => e.path))].sort(
        (a, b) => a.localeCompare(b),
      );
    },
    find(path: string): FileEntry | undefined {
      return folders[folderOf(path)]?.find((e) => e.path === path);
    },
    refresh: (path: string) => refresh(path),
    onChange(listener: (change: VaultChange) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      stop?.();
      generation++;
      setFolders(reconcile({}));
      setLoaded(false);
      void loadAll();
      // Another vault is shown: what follows the files (the tags pane, a
      // plugin's view) reads everything again, as after a reload.
      if (started) for (const listener of listeners) listener({ paths: [], renamed: [], reload: true });
      started = true;
      stop = keepStreaming({
        notices,
        open: (signal) => services.vault.watchVaultChanges({}, { signal }),
        onMessage,
      });
    },
    // Stops following the vault and forgets its listing, so nothing of it
    // shows beside the next vault's tabs before that vault is listed.
    stop() {
      stop?.();
      stop = undefined;
      generation++;
      batch(() => {
        setFolders(reconcile({}));
        setLoaded(false);
      });
    },
  };
}
export type VaultFiles = ReturnType<typeof createVaultFiles>;
