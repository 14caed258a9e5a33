// Search as you type: every keystroke starts a search and cancels the one it
// replaces; only the latest search's results are painted. A search is three
// calls, names, words and meaning, each a search of its own on the server
// with a fresh id, so each is cancelled by its own id; their findings are
// one row per note. In query mode (or after a leading "?") it is one query
// of the query language, whose problems show under the box.
// The arrows move the selection over them and Enter opens the selected one;
// an Enter typed while the search still runs opens the first of its results.
import { batch, createEffect, createSignal, For, Index, on, Show } from "solid-js";
import { errorText, newId, SearchMode } from "@quorl/quorl";
import { markedParts, type Range } from "./notetext";
import { fileNameHits, mergeHits, problemLine, queryHits, queryOf, type Hit } from "./searchhits";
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

export type { Hit } from "./searchhits";

// How many results a query asks for.
const kQueryLimit = 20;

export interface QueryProblem {
  line: number;
  column: number;
  message: string;
  suggestion: string;
}

// notes: the vault's notes as listed, whose file names are searched too.
export function createSearch(services: Services, onProblem: (text: string) => void, notes: () => { path: string }[] = () => []) {
  const [query, setQuery] = createSignal("");
  const [hits, setHits] = createSignal<Hit[]>([]);
  const [busy, setBusy] = createSignal(false);
  const [selected, setSelected] = createSignal(0);
  // Query mode: the box's text runs as a query of the query language; a
  // leading "?" does the same for one search.
  const [queryMode, setQueryMode] = createSignal(false);
  const [problems, setProblems] = createSignal<QueryProblem[]>([]);
  // The text that was searched as a query ("" for a text search).
  const [asked, setAsked] = createSignal<string | undefined>();
  let current: string[] | undefined;
  let answered: string[] | undefined;
  let running: Promise<void> = Promise.resolve();

  const run = (text: string) => (running = search(text));
  const search = async (text: string) => {
    const previous = current;
    const cancel = () => {
      for (const searchId of previous ?? []) void services.search.cancelSearch({ searchId }).catch(() => undefined);
    };
    // A search still running is cancelled before its successor starts, to
    // free the server for it.
    const early = previous !== undefined && previous !== answered;
    if (early) cancel();
    const asQuery = queryOf(text, queryMode());
    if ((asQuery ?? text).trim() === "") {
      current = undefined;
      if (previous && !early) cancel();
      batch(() => {
        setQuery(text);
        setAsked(asQuery);
        setHits([]);
        setProblems([]);
        setSelected(0);
        setBusy(false);
      });
      return;
    }
    if (asQuery !== undefined) return runQuery(text, asQuery, previous, early, cancel);
    const ids = [newId(), newId(), newId()];
    const [namesId, wordsId, meaningId] = ids;
    current = ids;
    // The calls go out before the box's own state changes redraw anything,
    // the text searches first, as the slower ones.
    const words = services.search.searchText({ query: text, limit: kLimit, mode: SearchMode.WORDS, searchId: wordsId });
    // Without an embedding model, or with one that fails, the words and
    // names still answer: the meaning search then adds nothing.
    const meaning = services.search
      .searchText({ query: text, limit: kLimit, mode: SearchMode.MEANING, searchId: meaningId })
      .catch(() => ({ found: [] }));
    const names = services.search.searchNames({ query: text, limit: kLimit, searchId: namesId });
    setQuery(text);
    setAsked(undefined);
    setBusy(true);
    try {
      const [nameReply, wordReply, meaningReply] = await Promise.all([names, words, meaning]);
      if (current !== ids) return;
      answered = ids;
      const found = mergeHits(nameReply.found, wordReply.found, meaningReply.found, fileNameHits(text, notes(), kLimit));
      // One update, so that the layout made for the new rows is the one the
      // frame paints.
      batch(() => {
        setHits(found);
        setProblems([]);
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

  // A query runs on the search service; one that cannot run answers its
  // problems, shown under the box in place of results.
  const runQuery = async (text: string, asQuery: string, previous: string[] | undefined, early: boolean, cancel: () => void) => {
    const ids = [newId()];
    current = ids;
    const reply = services.search.runQuery({ query: asQuery, limit: kQueryLimit, searchId: ids[0] });
    setQuery(text);
    setAsked(asQuery);
    setBusy(true);
    try {
      const answer = await reply;
      if (current !== ids) return;
      answered = ids;
      batch(() => {
        setHits(queryHits(answer.found, asQuery));
        setProblems(answer.problems.map((p) => ({ line: p.line, column: p.column, message: p.message, suggestion: p.suggestion })));
        setSelected(0);
        setBusy(false);
      });
    } catch (err) {
      if (current !== ids) return;
      batch(() => {
        setHits([]);
        setProblems([{ line: 0, column: 0, message: errorText(err), suggestion: "" }]);
      });
    } finally {
      if (current === ids) setBusy(false);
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
  return {
    query,
    hits,
    busy,
    selected,
    setSelected,
    run,
    chosen,
    problems,
    asked,
    queryMode,
    // Turns query mode on or off, and searches the box's text again that way.
    setQueryMode(on: boolean) {
      setQueryMode(on);
      void run(query());
    },
    clear: () => void run(""),
  };
}

// A text with its matched stretches marked, as text nodes.
function Marked(props: { text: string; ranges: Range[] }) {
  return (
    <For each={markedParts(props.text, props.ranges)}>
      {(part) => (part.marked ? <mark class="q-mark">{part.text}</mark> : part.text)}
    </For>
  );
}

// opening: called as a result is chosen, before it is known when Enter
// comes while the search still runs; it answers what opens the result, or
// hands the keys back when there is none. onLeave: Escape hands the focus
// back (to the note the box was reached from).
export function SearchBox(props: {
  search: ReturnType<typeof createSearch>;
  opening: () => (hit?: Hit) => void;
  onLeave?: () => void;
}) {
  let list: HTMLUListElement | undefined;
  const open = (hit: Hit, opener = props.opening()) => {
    opener(hit);
    props.search.clear();
  };
  // New results are laid out as soon as they are in, while the next frame is
  // still to come, so that frame only paints them.
  createEffect(on(props.search.hits, () => void list?.offsetHeight, { defer: true }));
  const inQuery = () => props.search.asked() !== undefined;
  const optionId = (index: number) => `search-option-${index}`;
  return (
    <div data-shell-no-drag class="q-nodrag relative flex w-80 items-center gap-1">
      <input
        type="search"
        data-testid="search"
        aria-label={props.search.queryMode() ? "Search notes by a query" : "Search notes"}
        role="combobox"
        aria-expanded={props.search.query() !== "" ? "true" : "false"}
        aria-controls="search-results"
        aria-activedescendant={props.search.hits().length > 0 ? optionId(props.search.selected()) : undefined}
        placeholder={props.search.queryMode() ? 'Query, such as path.startsWith("Projects/")' : "Search, or ? and a query"}
        class="min-w-0 flex-1 rounded border q-line bg-transparent px-2 py-0.5 text-sm"
        classList={{ "font-mono": inQuery() }}
        value={props.search.query()}
        onInput={(e) => void props.search.run(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            props.search.clear();
            return props.onLeave?.();
          }
          if (e.key === "Enter") {
            e.preventDefault();
            const opener = props.opening();
            return void props.search.chosen().then((hit) => (hit ? open(hit, opener) : opener()));
          }
          const answer = searchKey(e.key, props.search.selected(), props.search.hits().length);
          if (!answer.handled) return;
          e.preventDefault();
          props.search.setSelected(answer.selected);
        }}
      />
      <button
        type="button"
        data-testid="query-mode"
        class="rounded border q-line px-1.5 py-0.5 font-mono text-xs"
        classList={{ "bg-black/10": props.search.queryMode() }}
        aria-pressed={props.search.queryMode() ? "true" : "false"}
        title="Search by a query of the query language (or start the text with ?)"
        onClick={() => props.search.setQueryMode(!props.search.queryMode())}
      >
        Query
      </button>
      <Show when={props.search.query() !== ""}>
        {/* No blurred shadow: where the view paints without a GPU, blurring one
            around new rows held the frame after them back by a frame or two. */}
        <div class="q-panel absolute left-0 right-0 top-8 z-30 rounded border q-line">
          <Show when={props.search.problems().length > 0}>
            <ul role="alert" class="border-b q-line px-3 py-1 text-xs text-red-600" data-testid="query-problems">
              <For each={props.search.problems()}>
                {(p) => (
                  <li data-line={p.line} data-column={p.column}>
                    {problemLine(p)}
                  </li>
                )}
              </For>
            </ul>
          </Show>
          <ul
            ref={list}
            id="search-results"
            class="max-h-96 overflow-auto"
            data-testid="search-results"
            role="listbox"
            aria-label="Search results"
            data-busy={props.search.busy() ? "yes" : "no"}
            data-mode={inQuery() ? "query" : "text"}
          >
            {/* Rows are kept by place: new results rewrite the texts of the rows there are. */}
            <Index each={props.search.hits()} fallback={<Fallback search={props.search} />}>
              {(hit, index) => (
                <li
                  id={optionId(index)}
                  class="q-result cursor-pointer px-3 py-1 hover:bg-black/10"
                  classList={{ "bg-black/10": index === props.search.selected(), "q-result-name": !hit().snippet }}
                  role="option"
                  aria-selected={index === props.search.selected() ? "true" : "false"}
                  data-path={hit().path}
                  data-folder={hit().folder}
                  onClick={() => open(hit())}
                >
                  <div class="flex min-w-0 items-baseline gap-2">
                    <span class="truncate font-medium" data-part="title">
                      <Marked text={hit().title} ranges={hit().titleRanges} />
                    </span>
                    <Show when={hit().folder}>
                      <span class="q-muted truncate text-xs" data-part="folder">
                        {hit().folder}
                      </span>
                    </Show>
                  </div>
                  <Show when={hit().snippet}>
                    <div class="q-muted truncate text-xs" data-part="snippet">
                      <Marked text={hit().snippet} ranges={hit().ranges} />
                    </div>
                  </Show>
                </li>
              )}
            </Index>
          </ul>
        </div>
      </Show>
    </div>
  );
}

// The line the list shows when it has no rows.
function Fallback(props: { search: ReturnType<typeof createSearch> }) {
  const text = () => {
    if (props.search.busy()) return "Searching…";
    if (props.search.asked() !== undefined && props.search.asked()!.trim() === "") return 'Write a query, such as path.startsWith("Projects/").';
    if (props.search.problems().length > 0) return "The query did not run.";
    return "No results";
  };
  return (
    <li class="q-muted px-3 py-2" data-testid="no-results">
      {text()}
    </li>
  );
}
