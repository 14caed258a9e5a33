// Search as you type: every keystroke starts a search and cancels the one it
// replaces; only the latest search's results are painted. A search is three
// calls, names, words and meaning, each a search of its own on the server
// with a fresh id, so each is cancelled by its own id.
// The arrows move the selection over them and Enter opens the selected one;
// an Enter typed while the search still runs opens the first of its results.
import { batch, createEffect, createSignal, Index, on, Show } from "solid-js";
import { errorText, newId, SearchMode } from "@quorl/quorl";
import { searchKey } from "./searchkeys";
import type { Services } from "./services";

// How many results each of the three searches asks for.
const kLimit = 8;

// How long work put off until after a paint waits where no frame comes: a
// hidden window paints none.
const kNoFrameMs = 100;

// Runs work that the results on screen do not need once the frame showing
// them has been painted, so that it does not hold that frame back.
function afterPaint(work: () => void) {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    work();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, kNoFrameMs);
}

export interface Hit {
  key: string;
  path: string;
  title: string;
  snippet: string;
}

export function createSearch(services: Services, onProblem: (text: string) => void) {
  const [query, setQuery] = createSignal("");
  const [hits, setHits] = createSignal<Hit[]>([]);
  const [busy, setBusy] = createSignal(false);
  const [selected, setSelected] = createSignal(0);
  interface Ids {
    names: string;
    words: string;
    meaning: string;
  }
  let current: Ids | undefined;
  let answered: Ids | undefined;
  let running: Promise<void> = Promise.resolve();

  const run = (text: string) => (running = search(text));
  const search = async (text: string) => {
    const previous = current;
    const cancel = () => {
      if (!previous) return;
      for (const searchId of [previous.names, previous.words, previous.meaning]) {
        void services.search.cancelSearch({ searchId }).catch(() => undefined);
      }
    };
    // A search still running is cancelled before its successor starts, to
    // free the server for it.
    const early = previous !== undefined && previous !== answered;
    if (early) cancel();
    if (text.trim() === "") {
      current = undefined;
      if (previous && !early) cancel();
      setQuery(text);
      setHits([]);
      setSelected(0);
      setBusy(false);
      return;
    }
    const ids: Ids = { names: newId(), words: newId(), meaning: newId() };
    current = ids;
    // The calls go out before the box's own state changes redraw anything,
    // the text searches first, as the slower ones.
    const words = services.search.searchText({ query: text, limit: kLimit, mode: SearchMode.WORDS, searchId: ids.words });
    // Without an embedding model, or with one that fails, the words and
    // names still answer: the meaning search then adds nothing.
    const meaning = services.search
      .searchText({ query: text, limit: kLimit, mode: SearchMode.MEANING, searchId: ids.meaning })
      .catch(() => ({ found: [] }));
    const names = services.search.searchNames({ query: text, limit: kLimit, searchId: ids.names });
    setQuery(text);
    setBusy(true);
    try {
      const [nameReply, wordReply, meaningReply] = await Promise.all([names, words, meaning]);
      if (current !== ids) return;
      answered = ids;
      const seen = new Set<string>();
      const found: Hit[] = [];
      for (const m of nameReply.found) {
        const path = m.note?.path ?? "";
        if (seen.has(path)) continue;
        seen.add(path);
        found.push({ key: `n:${path}`, path, title: m.note?.title || path, snippet: "" });
      }
      // A passage that both text searches found is shown once, where the
      // words put it.
      const passages = new Set<string>();
      for (const r of [...wordReply.found, ...meaningReply.found]) {
        const passage = `${r.path}:${r.byteRange?.start ?? 0}:${r.byteRange?.end ?? 0}`;
        if (passages.has(passage)) continue;
        passages.add(passage);
        found.push({
          key: `t:${passage}:${found.length}`,
          path: r.path,
          title: r.note?.title || r.title || r.path,
          snippet: r.text,
        });
      }
      // One update, so that the layout made for the new rows is the one the
      // frame paints.
      batch(() => {
        setHits(found);
        setSelected(0);
        setBusy(false);
      });
    } catch (err) {
      if (current === ids) onProblem(`search: ${errorText(err)}`);
    } finally {
      if (current === ids) setBusy(false);
      // One that had answered holds nothing there: its cancel waits until
      // this search is in and painted, so that it takes nothing from it.
      if (previous && !early) afterPaint(cancel);
    }
  };
  // The selected result once the search typed so far has answered.
  const chosen = async (): Promise<Hit | undefined> => {
    for (let seen: Promise<void> | undefined; seen !== running; ) {
      seen = running;
      await seen;
    }
    const answer = searchKey("Enter", selected(), hits().length);
    return answer.open ? hits()[answer.selected] : undefined;
  };
  return { query, hits, busy, selected, setSelected, run, chosen, clear: () => void run("") };
}

export function SearchBox(props: { search: ReturnType<typeof createSearch>; onOpen: (path: string) => void }) {
  let input: HTMLInputElement | undefined;
  let list: HTMLUListElement | undefined;
  const open = (hit: Hit) => {
    props.onOpen(hit.path);
    props.search.clear();
  };
  // New results are laid out as soon as they are in, while the next frame is
  // still to come, so that frame only paints them.
  createEffect(on(props.search.hits, () => void list?.offsetHeight, { defer: true }));
  return (
    <div data-shell-no-drag class="q-nodrag relative w-72">
      <input
        ref={input}
        type="search"
        data-testid="search"
        aria-label="Search notes"
        placeholder="Search"
        class="w-full rounded border q-line bg-transparent px-2 py-0.5 text-sm"
        value={props.search.query()}
        onInput={(e) => void props.search.run(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") return props.search.clear();
          if (e.key === "Enter") {
            e.preventDefault();
            return void props.search.chosen().then((hit) => hit && open(hit));
          }
          const answer = searchKey(e.key, props.search.selected(), props.search.hits().length);
          if (!answer.handled) return;
          e.preventDefault();
          props.search.setSelected(answer.selected);
        }}
      />
      <Show when={props.search.query() !== ""}>
        {/* No blurred shadow: where the view paints without a GPU, blurring one
            around new rows held the frame after them back by a frame or two. */}
        <ul
          ref={list}
          class="q-panel absolute left-0 right-0 top-8 z-30 max-h-96 overflow-auto rounded border q-line"
          data-testid="search-results"
          role="listbox"
          data-busy={props.search.busy() ? "yes" : "no"}
        >
          {/* Rows are kept by place: new results rewrite the texts of the rows there are. */}
          <Index each={props.search.hits()} fallback={<li class="q-muted px-3 py-2">{props.search.busy() ? "Searching…" : "Nothing found"}</li>}>
            {(hit, index) => (
              <li
                class="q-result cursor-pointer px-3 py-1 hover:bg-black/10"
                classList={{ "bg-black/10": index === props.search.selected(), "q-result-name": !hit().snippet }}
                role="option"
                aria-selected={index === props.search.selected() ? "true" : "false"}
                data-path={hit().path}
                onClick={() => open(hit())}
              >
                <div class="font-medium">{hit().title}</div>
                <Show when={hit().snippet}>
                  <div class="q-muted truncate text-xs">{hit().snippet}</div>
                </Show>
              </li>
            )}
          </Index>
        </ul>
      </Show>
    </div>
  );
}
