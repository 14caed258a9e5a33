// The files pane: the vault's folders and files as a tree, folders first,
// notes by their names without ".md". A click opens, the arrows walk the
// tree, F2 renames, Delete puts in the trash, the context-menu key (or a
// right click) offers every action, and a drag onto a folder moves there.
// Ctrl (Cmd) click or Space picks files beside the open one, Shift click or
// Shift+arrows a range of the rows shown (Ctrl+Shift click adds one), Ctrl+A
// every row shown; Escape or a plain click goes back to one. The pane's own
// actions act on the row a menu was opened over; the plugins' commands are
// also told the whole selection.
import { createEffect, createMemo, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { ChevronDown, ChevronRight, FilePlus, FolderPlus } from "lucide-solid";
import { createRowWindow } from "@quorl/kit";
import { folderOf, noteName } from "./notetext";
import type { FileEntry, VaultFiles } from "./vaultfiles";

export type TreeAction = "new-note" | "new-folder" | "rename" | "move" | "trash";

interface Row {
  entry: FileEntry;
  level: number;
}

const kDragType = "application/x-quorl-path";
// Rows kept in the page above and below those in sight.
const kOverscan = 40;

export function FilesPane(props: {
  files: VaultFiles;
  active: () => string;
  // caret: the note opens with the caret in it (Enter, a double click),
  // else the focus stays on its row.
  onOpen: (path: string, caret?: boolean) => void;
  onAction: (action: TreeAction, entry: FileEntry | undefined) => void;
  onDrop: (from: string, folder: string) => void;
  // The plugins' commands offered over a file, after the pane's own; paths
  // is the selection the menu was opened over (path among them).
  menuItems?: (path: string, paths: string[]) => PluginMenuItem[];
}) {
  const [expanded, setExpanded] = createSignal<Set<string>>(new Set());
  const [focused, setFocused] = createSignal("");
  const [menu, setMenu] = createSignal<{ entry: FileEntry | undefined; paths: string[]; x: number; y: number } | undefined>();
  // The rows picked with Ctrl or Shift; none while the selection is the
  // open file alone. The anchor is where a Shift range starts.
  const [picked, setPicked] = createSignal<string[]>([]);
  const [anchor, setAnchor] = createSignal("");
  const [dropAt, setDropAt] = createSignal<string | undefined>();
  let tree: HTMLUListElement | undefined;

  const isOpen = (path: string) => expanded().has(path);
  const toggle = (path: string, open = !isOpen(path)) => {
    const next = new Set(expanded());
    if (open) next.add(path);
    else next.delete(path);
    setExpanded(next);
  };
  // The folders above the open note are opened for it.
  createEffect(() => {
    const path = props.active();
    if (!path) return;
    let folder = folderOf(path);
    const next = new Set(expanded());
    let changed = false;
    while (folder !== "") {
      if (!next.has(folder)) {
        next.add(folder);
        changed = true;
      }
      folder = folderOf(folder);
    }
    if (changed) setExpanded(next);
  });

  // Rows are kept by entry and level, so that opening a folder leaves the
  // other rows' elements, and the focus in one of them, as they are.
  let kept = new Map<FileEntry, Row>();
  const rows = createMemo(() => {
    const out: Row[] = [];
    const next = new Map<FileEntry, Row>();
    const walk = (folder: string, level: number) => {
      for (const entry of props.files.entries(folder)) {
        const known = kept.get(entry);
        const row = known && known.level === level ? known : { entry, level };
        next.set(entry, row);
        out.push(row);
        if (entry.isFolder && isOpen(entry.path)) walk(entry.path, level + 1);
      }
    };
    walk("", 1);
    kept = next;
    return out;
  });
  // The selection: the picked rows still shown (a file gone or a folder
  // closed over it drops out), else the open file.
  const selection = createMemo(() => {
    const shown = new Set(rows().map((r) => r.entry.path));
    const kept = picked().filter((p) => shown.has(p));
    if (kept.length > 0) return kept;
    return shown.has(props.active()) ? [props.active()] : [];
  });
  const selectedSet = createMemo(() => new Set(selection()));
  const isSelected = (path: string) => selectedSet().has(path);
  // Opening another file, by whatever way, ends a selection of several.
  createEffect(() => {
    props.active();
    setPicked([]);
  });
  // The rows shown from one path to another, both included, in tree order.
  const range = (from: string, to: string) => {
    const list = rows().map((r) => r.entry.path);
    let a = list.indexOf(from);
    const b = list.indexOf(to);
    if (b < 0) return [];
    if (a < 0) a = b;
    return list.slice(Math.min(a, b), Math.max(a, b) + 1);
  };
  const pickOne = (path: string) => {
    setPicked([path]);
    setAnchor(path);
  };
  const flipPick = (path: string) => {
    const now = selection();
    setPicked(now.includes(path) ? now.filter((p) => p !== path) : [...now, path]);
    setAnchor(path);
  };
  const pickRange = (to: string, keep = false) => {
    const from = anchor() || props.active() || to;
    setAnchor(from);
    const span = range(from, to);
    setPicked(keep ? [...new Set([...selection(), ...span])] : span);
  };
  const clearPicks = () => {
    setPicked([]);
    setAnchor("");
  };
  const focusedRow = () => rows().find((r) => r.entry.path === focused()) ?? rows()[0];
  // The path of the one row the Tab key reaches, found once for all rows:
  // each row looking for it itself would read every row's path, and follow
  // them all, which is quadratic in a folder of thousands of notes.
  const tabbedPath = createMemo(() => focusedRow()?.entry.path);

  // Only the rows in sight, and some around them, are in the page: a folder
  // of ten thousand notes held in it whole took WebKit over a second to lay
  // out after the start, and made every frame after it slower. The rows are
  // one line each, of the height the first one in the page has.
  const rowWindow = createRowWindow({
    count: () => rows().length,
    overscan: kOverscan,
    sample: () => tree?.querySelector<HTMLElement>("[role=treeitem]"),
  });
  const span = rowWindow.span;
  const shown = createMemo(() => rows().slice(span().first, span().last));
  const measure = rowWindow.measure;
  // Rows come after the pane: their height is known once some are drawn.
  createEffect(() => {
    shown();
    measure();
  });
  const follow = () => {
    if (!tree) return;
    const had = tree.contains(document.activeElement) && document.activeElement !== tree;
    rowWindow.see(tree.scrollTop, tree.clientHeight || window.innerHeight);
    // A focused row scrolled out of the page leaves the keys to the tree.
    if (had && !tree.contains(document.activeElement)) tree.focus({ preventScroll: true });
  };
  onMount(() => {
    follow();
    const watch = new ResizeObserver(follow);
    if (tree) watch.observe(tree);
    onCleanup(() => watch.disconnect());
  });
  // Looked up once per change of the rows or the row, not at each scroll.
  const tabbedAt = createMemo(() => rows().findIndex((r) => r.entry.path === tabbedPath()));
  const tabbedShown = () => tabbedAt() >= span().first && tabbedAt() < span().last;

  const focusRow = (path: string) => {
    setFocused(path);
    const at = rows().findIndex((r) => r.entry.path === path);
    if (tree && at >= 0 && (at < span().first || at >= span().last)) {
      tree.scrollTop = Math.max(0, rowWindow.topOf(at) - tree.clientHeight / 2);
      follow();
    }
    queueMicrotask(() => tree?.querySelector<HTMLElement>(`[data-path="${CSS.escape(path)}"]`)?.focus());
  };

  const activate = (entry: FileEntry, caret = false) => {
    if (entry.isFolder) toggle(entry.path);
    else props.onOpen(entry.path, caret);
  };

  // A menu over a row outside the selection makes that row the selection.
  const openMenu = (entry: FileEntry | undefined, x: number, y: number) => {
    let paths: string[] = [];
    if (entry) {
      if (!isSelected(entry.path)) pickOne(entry.path);
      paths = isSelected(entry.path) ? selection() : [entry.path];
    }
    setMenu({ entry, paths, x, y });
    queueMicrotask(() => document.querySelector<HTMLElement>("[data-testid=file-menu] [role=menuitem]")?.focus());
  };

  const onKey = (event: KeyboardEvent) => {
    const list = rows();
    const row = focusedRow();
    if (!row) {
      if (event.key === "ContextMenu" || (event.shiftKey && event.key === "F10")) {
        event.preventDefault();
        openMenu(undefined, 40, 80);
      }
      return;
    }
    const at = list.indexOf(row);
    const entry = row.entry;
    const go = (index: number) => {
      const target = list[Math.max(0, Math.min(index, list.length - 1))];
      if (target) focusRow(target.entry.path);
      return target?.entry.path;
    };
    // Shift+arrow extends the range from the anchor (the focused row when
    // none was set) to the row it moves to.
    const extend = (index: number) => {
      if (!anchor() || !rows().some((r) => r.entry.path === anchor())) setAnchor(entry.path);
      const to = go(index);
      if (to) pickRange(to);
    };
    const walk = (index: number) => {
      if (event.shiftKey) extend(index);
      else {
        const to = go(index);
        if (to) setAnchor(to);
      }
    };
    switch (event.key) {
      case "ArrowDown":
        walk(at + 1);
        break;
      case "ArrowUp":
        walk(at - 1);
        break;
      case "Escape":
        // Left to the window when there is no selection of several to end.
        if (selection().length < 2) return;
        clearPicks();
        break;
      case " ":
        flipPick(entry.path);
        break;
      case "a":
      case "A":
        if (!(event.ctrlKey || event.metaKey)) return;
        setPicked(list.map((r) => r.entry.path));
        break;
      case "Home":
        go(0);
        break;
      case "End":
        go(list.length - 1);
        break;
      case "ArrowRight":
        if (entry.isFolder && !isOpen(entry.path)) toggle(entry.path, true);
        else if (entry.isFolder) go(at + 1);
        break;
      case "ArrowLeft":
        if (entry.isFolder && isOpen(entry.path)) toggle(entry.path, false);
        else if (folderOf(entry.path) !== "") focusRow(folderOf(entry.path));
        break;
      case "Enter":
        activate(entry, true);
        break;
      case "F2":
        props.onAction("rename", entry);
        break;
      case "Delete":
        props.onAction("trash", entry);
        break;
      case "ContextMenu": {
        const box = (event.target as HTMLElement).getBoundingClientRect();
        openMenu(entry, box.left + 24, box.bottom);
        break;
      }
      default:
        if (event.shiftKey && event.key === "F10") {
          const box = (event.target as HTMLElement).getBoundingClientRect();
          openMenu(entry, box.left + 24, box.bottom);
          break;
        }
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const dropOn = (event: DragEvent, folder: string) => {
    const from = event.dataTransfer?.getData(kDragType);
    setDropAt(undefined);
    if (!from) return;
    event.preventDefault();
    event.stopPropagation();
    if (folderOf(from) === folder || folder === from || folder.startsWith(`${from}/`)) return;
    props.onDrop(from, folder);
  };
  const allowDrop = (event: DragEvent, folder: string) => {
    if (!event.dataTransfer?.types.includes(kDragType)) return;
    event.preventDefault();
    event.stopPropagation();
    setDropAt(folder);
  };

  return (
    <aside class="q-panel flex h-full w-64 min-w-40 shrink flex-col border-r q-line" data-testid="files-pane" aria-label="Files">
      <div class="flex items-center gap-1 border-b q-line px-2 py-1">
        <h2 class="q-muted flex-1 text-xs uppercase tracking-wide">Files</h2>
        <span class="q-muted text-xs" role="status" data-testid="files-selected">
          {selection().length > 1 ? `${selection().length} selected` : ""}
        </span>
        <button
          class="rounded p-1 hover:bg-black/10 focus:outline focus:outline-2 focus:outline-blue-500"
          aria-label="New note"
          title="New note (Ctrl+N)"
          onClick={() => props.onAction("new-note", undefined)}
        >
          <FilePlus size={14} />
        </button>
        <button
          class="rounded p-1 hover:bg-black/10 focus:outline focus:outline-2 focus:outline-blue-500"
          aria-label="New folder"
          title="New folder"
          onClick={() => props.onAction("new-folder", undefined)}
        >
          <FolderPlus size={14} />
        </button>
      </div>
      <ul
        ref={tree}
        role="tree"
        aria-label="Vault files"
        aria-multiselectable="true"
        data-testid="file-tree"
        tabindex={rows().length === 0 || !tabbedShown() ? 0 : -1}
        class="min-h-0 flex-1 overflow-auto py-1 text-sm outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-blue-500"
        classList={{ "bg-blue-500/10": dropAt() === "" }}
        onKeyDown={onKey}
        onScroll={follow}
        onContextMenu={(e) => {
          if (e.target !== e.currentTarget) return;
          e.preventDefault();
          openMenu(undefined, e.clientX, e.clientY);
        }}
        onDragOver={(e) => allowDrop(e, "")}
        onDragLeave={(e) => e.target === e.currentTarget && setDropAt(undefined)}
        onDrop={(e) => dropOn(e, "")}
      >
        <Show when={props.files.loaded() && rows().length === 0}>
          <li class="q-muted px-3 py-2">This vault holds no files yet.</li>
        </Show>
        <li role="none" aria-hidden="true" style={{ height: `${rowWindow.before()}px` }} />
        <For each={shown()}>
          {(row) => {
            const entry = row.entry;
            const folderPath = entry.isFolder ? entry.path : folderOf(entry.path);
            return (
              <li
                role="treeitem"
                aria-level={row.level}
                aria-expanded={entry.isFolder ? (isOpen(entry.path) ? "true" : "false") : undefined}
                aria-selected={isSelected(entry.path) ? "true" : "false"}
                aria-label={entry.isNote ? noteName(entry.name) : entry.name}
                tabindex={entry.path === tabbedPath() ? 0 : -1}
                data-path={entry.path}
                data-kind={entry.isFolder ? "folder" : entry.isNote ? "note" : "file"}
                draggable="true"
                class="flex cursor-pointer select-none items-center gap-1 rounded py-0.5 pr-2 outline-none focus:ring-2 focus:ring-inset focus:ring-blue-500"
                classList={{
                  "bg-black/10": entry.path === props.active() && !isSelected(entry.path),
                  // The hover tint comes later in the sheet: on a selected
                  // row it would hide the selection under the pointer.
                  "hover:bg-black/5": !isSelected(entry.path),
                  "bg-blue-500/25": isSelected(entry.path),
                  "bg-blue-500/20": entry.isFolder && dropAt() === entry.path,
                  "q-muted": !entry.isFolder && !entry.isNote,
                }}
                style={{ "padding-left": `${(row.level - 1) * 14 + 6}px` }}
                onClick={(e) => {
                  setFocused(entry.path);
                  if (e.shiftKey) pickRange(entry.path, e.ctrlKey || e.metaKey);
                  else if (e.ctrlKey || e.metaKey) flipPick(entry.path);
                  else {
                    pickOne(entry.path);
                    activate(entry);
                  }
                }}
                onDblClick={(e) => {
                  if (!entry.isFolder && !e.shiftKey && !(e.ctrlKey || e.metaKey)) activate(entry, true);
                }}
                onFocus={() => setFocused(entry.path)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  e.stopPropagation();
                  setFocused(entry.path);
                  openMenu(entry, e.clientX, e.clientY);
                }}
                onDragStart={(e) => {
                  e.dataTransfer?.setData(kDragType, entry.path);
                  if (e.dataTransfer) e.dataTransfer.effectAllowed = "move";
                }}
                onDragOver={(e) => allowDrop(e, folderPath)}
                onDrop={(e) => dropOn(e, folderPath)}
              >
                <span class="flex w-4 flex-none justify-center" aria-hidden="true">
                  <Show when={entry.isFolder}>{isOpen(entry.path) ? <ChevronDown size={12} /> : <ChevronRight size={12} />}</Show>
                </span>
                <span class="truncate">{entry.isNote ? noteName(entry.name) : entry.name}</span>
              </li>
            );
          }}
        </For>
        <li role="none" aria-hidden="true" style={{ height: `${rowWindow.after()}px` }} />
      </ul>
      <Show when={menu()}>
        {(m) => (
          <FileMenu
            entry={m().entry}
            x={m().x}
            y={m().y}
            more={m().entry && !m().entry!.isFolder ? (props.menuItems?.(m().entry!.path, m().paths) ?? []) : []}
            onRun={(item) => {
              setMenu(undefined);
              item.run();
            }}
            onPick={(action) => {
              const entry = m().entry;
              setMenu(undefined);
              props.onAction(action, entry);
            }}
            onClose={() => {
              const entry = m().entry;
              setMenu(undefined);
              if (entry) focusRow(entry.path);
            }}
          />
        )}
      </Show>
    </aside>
  );
}

// A plugin's command in the context menu of a file.
export interface PluginMenuItem {
  id: string;
  label: string;
  run: () => void;
}

function FileMenu(props: {
  entry: FileEntry | undefined;
  x: number;
  y: number;
  more: PluginMenuItem[];
  onRun: (item: PluginMenuItem) => void;
  onPick: (action: TreeAction) => void;
  onClose: () => void;
}) {
  const items: { action: TreeAction; label: string; keys?: string }[] = [
    { action: "new-note", label: props.entry?.isFolder ? "New note in this folder" : "New note", keys: "Ctrl+N" },
    { action: "new-folder", label: props.entry?.isFolder ? "New folder in this folder" : "New folder" },
  ];
  if (props.entry) {
    items.push(
      { action: "rename", label: "Rename…", keys: "F2" },
      { action: "move", label: "Move to…" },
      { action: "trash", label: "Put in trash", keys: "Delete" },
    );
  }
  let box: HTMLDivElement | undefined;
  const onKey = (event: KeyboardEvent) => {
    const all = [...(box?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = all.indexOf(document.activeElement as HTMLElement);
    if (event.key === "ArrowDown") all[(at + 1) % all.length]?.focus();
    else if (event.key === "ArrowUp") all[(at - 1 + all.length) % all.length]?.focus();
    else if (event.key === "Escape" || event.key === "Tab") props.onClose();
    else return;
    event.preventDefault();
    event.stopPropagation();
  };
  return (
    <div class="fixed inset-0 z-40" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()} onContextMenu={(e) => e.preventDefault()}>
      <div
        ref={box}
        role="menu"
        aria-label="File actions"
        data-testid="file-menu"
        class="q-panel fixed min-w-48 rounded border q-line py-1 text-sm shadow-lg"
        style={{ left: `${Math.min(props.x, window.innerWidth - 220)}px`, top: `${Math.min(props.y, window.innerHeight - 200)}px` }}
        onKeyDown={onKey}
      >
        <For each={items}>
          {(item) => (
            <button
              role="menuitem"
              data-action={item.action}
              class="flex w-full justify-between gap-4 px-3 py-1 text-left outline-none hover:bg-black/10 focus:bg-black/10 focus:ring-2 focus:ring-inset focus:ring-blue-500"
              onClick={() => props.onPick(item.action)}
            >
              <span>{item.label}</span>
              <span class="q-muted text-xs">{item.keys ?? ""}</span>
            </button>
          )}
        </For>
        <Show when={props.more.length > 0}>
          <div class="my-1 border-t q-line" role="separator" />
        </Show>
        <For each={props.more}>
          {(item) => (
            <button
              role="menuitem"
              data-plugin-command={item.id}
              class="flex w-full px-3 py-1 text-left outline-none hover:bg-black/10 focus:bg-black/10 focus:ring-2 focus:ring-inset focus:ring-blue-500"
              onClick={() => props.onRun(item)}
            >
              {item.label}
            </button>
          )}
        </For>
      </div>
    </div>
  );
}
