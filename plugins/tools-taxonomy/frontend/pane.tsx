// The tag pane: the vault's tag tree with the number of notes under each
// tag, kept up to date as files change; a click on a tag searches for the
// notes that have it; the open note's tags (or those of the notes picked in
// the files pane), set and cleared here, with the recently used tags
// offered first.
import { batch, createMemo, createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { errorText } from "@quorl/quorl";
import { buildTree, heldTags, readSetResult, readTagList, readTagMap, suggestions, tagKey, type HeldTag, type NoteTags, type TagNode } from "./tags";

export interface TagApi {
  getTags: () => Promise<unknown>;
  getTagMap: () => Promise<unknown>;
  setTags: (paths: string[], toggles: string[]) => Promise<unknown>;
}

// After a change of files, the tags are read again once the changes have
// settled for this long.
const kSettleMs = 250;

export function createTags(api: TagApi) {
  const [map, setMap] = createSignal<Record<string, string[]>>({});
  const [counted, setCounted] = createSignal<{ tag: string; count: number }[]>([]);
  const [recent, setRecent] = createSignal<string[]>([]);
  const [problem, setProblem] = createSignal("");
  const [loaded, setLoaded] = createSignal(false);
  // One read at a time; a change during a read asks for one more after it.
  let reading: Promise<void> | undefined;
  let again = false;
  const read = async () => {
    try {
      const [list, tagMap] = await Promise.all([api.getTags(), api.getTagMap()]);
      const { counted: c, recent: r } = readTagList(list);
      batch(() => {
        setCounted(c);
        setRecent(r);
        setMap(readTagMap(tagMap));
        setProblem("");
        setLoaded(true);
      });
    } catch (err) {
      setProblem(errorText(err));
    }
  };
  const refresh = (): Promise<void> => {
    if (reading) {
      again = true;
      return reading;
    }
    reading = (async () => {
      do {
        again = false;
        await read();
      } while (again);
      reading = undefined;
    })();
    return reading;
  };
  let timer: ReturnType<typeof setTimeout> | undefined;
  const changed = () => {
    clearTimeout(timer);
    timer = setTimeout(() => void refresh(), kSettleMs);
  };
  const tree = createMemo<TagNode[]>((before) => buildTree(map(), before), []);
  // Switches the tags on or off on the notes; answers each note's outcome.
  const toggle = async (paths: string[], toggles: string[]): Promise<NoteTags[]> => {
    const notes = readSetResult(await api.setTags(paths, toggles));
    // The new tags show at once; the backend's own cache hears of them
    // through the change of the files.
    setMap((m) => {
      const next = { ...m };
      for (const n of notes) {
        if (n.error) continue;
        if (n.tags.length > 0) next[n.path] = n.tags;
        else delete next[n.path];
      }
      return next;
    });
    void refresh();
    return notes;
  };
  return { map, counted, recent, tree, problem, loaded, refresh, changed, toggle, stop: () => clearTimeout(timer) };
}
export type Tags = ReturnType<typeof createTags>;

// The height of one row of the tree, in pixels: the tree draws only the
// rows in view (and a few beyond), so thousands of tags open at once cost
// what a screenful does.
const kRowPx = 22;
const kOverscan = 8;

interface Row {
  node: TagNode;
  depth: number;
  key: string;
  hasChildren: boolean;
}

function TagRow(props: { row: Row; open: boolean; flip: (key: string) => void; search: (tag: string) => void }) {
  return (
    <li
      role="treeitem"
      aria-level={props.row.depth + 1}
      aria-expanded={props.row.hasChildren ? (props.open ? "true" : "false") : undefined}
      data-tag={props.row.node.tag}
      class="flex items-center gap-1"
      style={{ height: `${kRowPx}px`, "padding-left": `${props.row.depth * 0.75}rem` }}
    >
      {props.row.hasChildren ? (
        <button class="q-muted w-4 text-xs" aria-label={`${props.open ? "Collapse" : "Expand"} ${props.row.node.tag}`} data-expand onClick={() => props.flip(props.row.key)}>
          {props.open ? "▾" : "▸"}
        </button>
      ) : (
        <span class="inline-block w-4" />
      )}
      <button
        class="min-w-0 flex-1 truncate text-left hover:underline"
        title={`Search for notes tagged ${props.row.node.tag}`}
        data-tag-search
        onClick={() => props.search(props.row.node.tag)}
      >
        {props.row.node.name}
      </button>
      <span class="q-muted text-xs tabular-nums" data-count>
        {props.row.node.count}
      </span>
    </li>
  );
}

// The rows of the tree as shown: each tag, then, when it is open, the tags
// under it.
function visibleRows(tree: TagNode[], open: (key: string) => boolean): Row[] {
  const out: Row[] = [];
  const walk = (nodes: TagNode[], depth: number) => {
    for (const node of nodes) {
      const key = tagKey(node.tag);
      const hasChildren = node.children.length > 0;
      out.push({ node, depth, key, hasChildren });
      if (hasChildren && open(key)) walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

function TagTree(props: { tree: TagNode[]; loaded: boolean; search: (tag: string) => void }) {
  const [opened, setOpened] = createSignal<Set<string>>(new Set());
  const flip = (key: string) =>
    setOpened((s) => {
      const next = new Set(s);
      if (!next.delete(key)) next.add(key);
      return next;
    });
  const rows = createMemo(() => visibleRows(props.tree, (key) => opened().has(key)));
  const [top, setTop] = createSignal(0);
  const [height, setHeight] = createSignal(0);
  let box: HTMLDivElement | undefined;
  const measure = () => {
    if (!box) return;
    setTop(box.scrollTop);
    setHeight(box.clientHeight);
  };
  onMount(() => {
    measure();
    const seen = new ResizeObserver(measure);
    if (box) seen.observe(box);
    onCleanup(() => seen.disconnect());
  });
  // Before the box has a height, a screenful of rows.
  const first = () => Math.max(0, Math.floor(top() / kRowPx) - kOverscan);
  const last = () => Math.min(rows().length, Math.ceil((top() + (height() || 40 * kRowPx)) / kRowPx) + kOverscan);
  return (
    <div class="min-h-0 flex-1 overflow-auto" ref={box} onScroll={measure} data-testid="tag-tree-box">
      <Show when={rows().length > 0} fallback={<p class="q-muted text-xs">{props.loaded ? "No note has a tag." : "Reading the tags…"}</p>}>
        <ul role="tree" aria-label="Tags" data-testid="tag-tree" style={{ "padding-top": `${first() * kRowPx}px`, "padding-bottom": `${(rows().length - last()) * kRowPx}px` }}>
          <For each={rows().slice(first(), last())}>{(row) => <TagRow row={row} open={opened().has(row.key)} flip={flip} search={props.search} />}</For>
        </ul>
      </Show>
    </div>
  );
}

// The tags of one note, or of the notes picked together: each with a
// button that clears it (from the notes that have it) and, when only some
// of the notes have it, one that adds it to the others; a field that adds
// a tag to every note, offering the recent tags first.
function NoteTagsEditor(props: { paths: string[]; tags: Tags; failed: (text: string) => void; picked: boolean; unpick: () => void }) {
  const [typed, setTyped] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const several = () => props.paths.length > 1;
  const held = createMemo(() => heldTags(props.tags.map(), props.paths));
  const onAll = (h: HeldTag) => h.notes.length === props.paths.length;
  // A tag some of the notes have is added to the rest from its own chip.
  const offered = () =>
    suggestions(
      props.tags.recent(),
      props.tags.counted(),
      held().map((h) => h.tag),
      typed(),
    );
  // One call for all the notes: the backend decides once whether the tag
  // goes on (some note lacks it) or off (every note has it).
  const toggle = async (paths: string[], tag: string) => {
    if (!tag.trim() || busy() || paths.length === 0) return;
    setBusy(true);
    props.failed("");
    try {
      const outcomes = await props.tags.toggle(paths, [tag]);
      const failures = outcomes.filter((o) => o.error).map((o) => `${o.path}: ${o.error}`);
      if (failures.length > 0) props.failed(failures.join("\n"));
    } catch (err) {
      props.failed(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  // A tag typed or offered goes on every note; one they all have already
  // stays (the field adds, it never clears).
  const add = (tag: string) => {
    const key = tagKey(tag.trim().replace(/^#/, ""));
    if (held().some((h) => onAll(h) && tagKey(h.tag) === key)) return;
    void toggle(props.paths, tag);
  };
  const names = () => props.paths.map((p) => p.slice(p.lastIndexOf("/") + 1).replace(/\.md$/i, ""));
  return (
    <section
      class="flex flex-col gap-1 border-b q-line pb-2"
      data-testid="note-tags"
      data-path={several() ? undefined : props.paths[0]}
      data-notes={props.paths.length}
      aria-busy={busy() ? "true" : "false"}
      aria-label={several() ? `Tags of ${props.paths.length} notes` : "Tags of the note"}
    >
      <h3 class="q-muted flex gap-1 text-xs uppercase tracking-wide">
        <span class="min-w-0 flex-1 truncate" title={props.paths.join("\n")} data-testid="note-tags-title">
          {several() ? `${props.paths.length} notes` : props.picked ? props.paths[0] : "This note"}
        </span>
        <Show when={props.picked}>
          <button class="normal-case" aria-label="Back to the open note" data-testid="unpick-note" onClick={() => props.unpick()}>
            ✕
          </button>
        </Show>
      </h3>
      <Show when={several()}>
        <p class="q-muted truncate text-xs" data-testid="note-tags-names" title={props.paths.join("\n")}>
          {names().join(", ")}
        </p>
      </Show>
      <ul class="flex flex-wrap gap-1" data-testid="note-tag-list">
        <For each={held()} fallback={<li class="q-muted text-xs">No tags</li>}>
          {(h) => (
            <li
              class="flex items-center gap-1 rounded border q-line px-1 text-xs"
              classList={{ "border-dashed": !onAll(h) }}
              data-note-tag={h.tag}
              data-on={onAll(h) ? "all" : "some"}
            >
              <span>{h.tag}</span>
              <Show when={!onAll(h)}>
                <span class="q-muted tabular-nums" title={h.notes.join("\n")}>
                  {h.notes.length}/{props.paths.length}
                </span>
                <button class="q-muted" aria-label={`Add the tag ${h.tag} to every note`} data-add-tag disabled={busy()} onClick={() => void toggle(props.paths, h.tag)}>
                  +
                </button>
              </Show>
              <button
                class="q-muted"
                aria-label={several() ? `Clear the tag ${h.tag} from ${h.notes.length} notes` : `Clear the tag ${h.tag}`}
                data-clear-tag
                disabled={busy()}
                onClick={() => void toggle(h.notes, h.tag)}
              >
                ✕
              </button>
            </li>
          )}
        </For>
      </ul>
      <input
        class="rounded border q-line bg-transparent px-1 text-xs"
        placeholder="Add a tag"
        aria-label={several() ? `Add a tag to ${props.paths.length} notes` : "Add a tag to this note"}
        data-testid="add-tag"
        value={typed()}
        onInput={(e) => setTyped(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          const tag = typed();
          setTyped("");
          add(tag);
        }}
      />
      <Show when={offered().length > 0}>
        <ul class="flex flex-wrap gap-1" data-testid="tag-suggestions">
          <For each={offered()}>
            {(tag) => (
              <li>
                <button class="q-accent rounded px-1 text-xs" data-suggested-tag={tag} disabled={busy()} onClick={() => add(tag)}>
                  + {tag}
                </button>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </section>
  );
}

export function TagPane(props: { tags: Tags; notes: () => string[]; picked: () => boolean; unpick: () => void; search: (tag: string) => void }) {
  // Why the last change of a note's tags failed, until the next one.
  const [failure, setFailure] = createSignal("");
  onCleanup(() => props.tags.stop());
  return (
    <div class="flex h-full flex-col gap-2 p-2 text-sm" data-testid="tag-pane" data-loaded={props.tags.loaded() ? "yes" : "no"}>
      <h2 class="font-medium">Tags</h2>
      <Show when={props.notes().length > 0}>
        <NoteTagsEditor paths={props.notes()} tags={props.tags} failed={setFailure} picked={props.picked()} unpick={props.unpick} />
      </Show>
      <Show when={failure()}>
        <p class="text-xs text-red-600" role="alert" data-testid="tag-failure">
          {failure()}
        </p>
      </Show>
      <Show when={props.tags.problem()}>
        <p class="text-xs" role="status" data-testid="tag-problem">
          {props.tags.problem()}
        </p>
      </Show>
      <TagTree tree={props.tags.tree()} loaded={props.tags.loaded()} search={props.search} />
    </div>
  );
}
