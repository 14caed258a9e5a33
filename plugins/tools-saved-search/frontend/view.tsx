// The saved-search tab: a note of type "search" shown as its results — the
// title, the query (editable, its problems marked), when the results were
// refreshed, a busy mark while a run is under way, and the results as rows
// that open their notes and places. The results stream of the backend says
// when a run begins and ends; each change reads the results again. With no
// path the tab is the form of a new saved search.
import { batch, createSignal, For, Show } from "solid-js";
import type { SearchPlace } from "@quorl/kit";
import { clientOf, create as createMessage, ErrorCode, errorText, newId, NoteService, ReadBaselineSchema, SearchService } from "@quorl/quorl";
import type { Problem, Result, Results, SavedSearchApi } from "./api";
import { markedLines, matchedLine, placeLabel, problemText, selectorOf, withQueryBlock, whenText } from "./query";

export interface PageLink {
  pluginId: string;
  openFile: (path: string, at?: SearchPlace) => void;
  openTab: (kind: string, path: string) => void;
  closeTab: (id: string) => void;
  currentQuery: () => { text: string; isQuery: boolean };
}

export const kTabKind = "saved-search";
// The window's answers carry an error code only when something failed.
const failed = (code: ErrorCode | undefined) => code !== undefined && code !== ErrorCode.UNSPECIFIED;
// An edit of the query is sent once typing has paused this long.
const kEditPauseMs = 600;
// A results stream that broke is opened again after this long.
const kRetryMs = 1000;

// The backend's failure without the route and code it is wrapped in.
function reason(err: unknown): string {
  const text = errorText(err);
  const m = /^[^\s:]+\/[^\s:]+: [a-z_]+: ([\s\S]*)$/.exec(text);
  return m ? m[1] : text;
}
const gaveUp = (err: unknown) => /: (not_found|invalid_argument|permission_denied): /.test(errorText(err));

export function openResults(api: SavedSearchApi, link: PageLink, first: string) {
  // The note's path, which follows the note when it moves.
  const [path, setPath] = createSignal(first);
  const [results, setResults] = createSignal<Results | undefined>();
  const [running, setRunning] = createSignal(false);
  const [failure, setFailure] = createSignal("");
  // The query as being edited, until the note holds it; undefined when the
  // note's own query shows.
  const [draft, setDraft] = createSignal<string | undefined>();
  const [draftProblems, setDraftProblems] = createSignal<Problem[]>([]);
  const [sending, setSending] = createSignal(false);
  let controller = new AbortController();

  let loading: Promise<void> | undefined;
  let again = false;
  const load = (): Promise<void> => {
    if (loading) {
      again = true;
      return loading;
    }
    loading = (async () => {
      do {
        again = false;
        try {
          const r = await api.getResults(path());
          batch(() => {
            setResults(r);
            setRunning(r.isRunning);
            setFailure("");
            // The note holds the edited query now: the note's query shows.
            if (draft() !== undefined && draft() === r.query && draftProblems().length === 0 && !sending()) setDraft(undefined);
          });
        } catch (err) {
          if (!controller.signal.aborted) setFailure(reason(err));
        }
      } while (again && !controller.signal.aborted);
      loading = undefined;
    })();
    return loading;
  };

  const follow = async (controller: AbortController) => {
    while (!controller.signal.aborted) {
      try {
        for await (const change of api.watchResults(path(), controller.signal)) {
          setRunning(change.isRunning);
          void load();
        }
      } catch (err) {
        if (controller.signal.aborted) return;
        if (gaveUp(err)) {
          setFailure(reason(err));
          return;
        }
      }
      await new Promise((resolve) => setTimeout(resolve, kRetryMs));
    }
  };
  void load();
  void follow(controller);

  // Each edit is numbered: the answer of an older one is dropped.
  let edits = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const send = async (query: string) => {
    clearTimeout(timer);
    const mine = ++edits;
    setSending(true);
    try {
      const problems = await api.updateSearch(path(), query);
      if (mine !== edits) return;
      batch(() => {
        setDraftProblems(problems);
        setFailure("");
        // Written: a run has started in the backend.
        if (problems.length === 0) setRunning(true);
      });
    } catch (err) {
      if (mine === edits) setFailure(reason(err));
    } finally {
      if (mine === edits) setSending(false);
    }
    if (mine === edits) void load();
  };
  const edit = (query: string) => {
    setDraft(query);
    clearTimeout(timer);
    timer = setTimeout(() => void send(query), kEditPauseMs);
  };
  // Runs the search again: the edit under way, or the note's own query.
  const runNow = () => {
    const query = draft() ?? results()?.query;
    if (query !== undefined) void send(query);
  };
  return {
    get path() {
      return path();
    },
    // The note moved: its results and stream are asked under the new path.
    moveTo: (to: string) => {
      controller.abort();
      controller = new AbortController();
      setPath(to);
      void load();
      void follow(controller);
    },
    results,
    running,
    failure,
    sending,
    query: () => draft() ?? results()?.query ?? "",
    problems: () => (draft() !== undefined ? draftProblems() : (results()?.errors ?? [])),
    edit,
    runNow,
    link,
    close: () => {
      clearTimeout(timer);
      controller.abort();
    },
  };
}
export type ResultsState = ReturnType<typeof openResults>;

function MarkedQuery(props: { query: string; problems: Problem[] }) {
  return (
    <Show when={props.problems.length > 0}>
      <pre class="overflow-auto rounded border border-red-500 px-2 py-1 font-mono text-xs" data-testid="saved-query-marked">
        <For each={markedLines(props.query, props.problems)}>
          {(parts, i) => (
            <>
              <For each={parts}>
                {(part) =>
                  part.problem === undefined ? (
                    part.text
                  ) : (
                    <mark class="q-mark underline decoration-red-500 decoration-wavy" data-problem={part.problem} title={props.problems[part.problem]?.message}>
                      {part.text}
                    </mark>
                  )
                }
              </For>
              {i() < markedLines(props.query, props.problems).length - 1 ? "\n" : ""}
            </>
          )}
        </For>
      </pre>
      <ul class="text-xs text-red-600" role="alert" data-testid="saved-query-problems">
        <For each={props.problems}>{(p) => <li>{problemText(p)}</li>}</For>
      </ul>
    </Show>
  );
}

function ResultRow(props: { result: Result; query: string; open: (r: Result) => void }) {
  const r = () => props.result;
  const line = () => matchedLine(r().text, props.query);
  return (
    <li class="border-b q-line py-1" data-result-path={r().path}>
      <button class="q-accent text-left font-medium hover:underline" data-open-result onClick={() => props.open(r())}>
        {r().title || r().path}
      </button>
      <span class="q-muted ml-2 text-xs">{r().path}</span>
      <Show when={placeLabel(r())}>
        <span class="q-muted ml-2 text-xs" data-result-place>
          {placeLabel(r())}
        </span>
      </Show>
      <Show when={!r().isWholeFile && line()}>
        <p class="q-muted line-clamp-2 text-xs" data-result-line>
          {line()}
        </p>
      </Show>
    </li>
  );
}

export function ResultsView(props: { state: ResultsState }) {
  const s = props.state;
  const open = (r: Result) => {
    const selector = selectorOf(r.place);
    const at = selector || r.length > 0 ? { selector, start: r.start, end: r.start + r.length, text: "" } : undefined;
    s.link.openFile(r.path, at);
  };
  // The note always holds its own query's words: it is no result of it.
  const shown = () => (s.results()?.results ?? []).filter((r) => r.path !== s.path);
  const count = () => shown().length;
  return (
    <div class="flex h-full flex-col gap-2 overflow-auto p-4" data-testid="saved-search" data-path={s.path} data-running={s.running() ? "yes" : "no"}>
      <header class="flex items-center gap-2">
        <h1 class="min-w-0 flex-1 truncate text-lg font-semibold" data-testid="saved-search-title">
          {s.results()?.title ?? ""}
        </h1>
        <Show when={s.running() || s.sending()}>
          <span class="q-muted flex items-center gap-1 text-xs" role="status" data-testid="saved-search-busy">
            <span class="quorl-spinner" aria-hidden="true" />
            Running…
          </span>
        </Show>
        <button class="rounded border q-line px-2 text-sm" data-testid="run-now" disabled={s.sending()} onClick={() => s.runNow()}>
          Run now
        </button>
        <button class="rounded border q-line px-2 text-sm" data-testid="open-as-text" onClick={() => s.link.openTab("markdown", s.path)}>
          Edit note
        </button>
      </header>
      <label class="flex flex-col gap-1 text-xs">
        <span class="q-muted">Query</span>
        <textarea
          class="rounded border q-line bg-transparent px-2 py-1 font-mono text-sm"
          rows={Math.min(8, Math.max(2, s.query().split("\n").length))}
          spellcheck={false}
          data-testid="saved-search-query"
          value={s.query()}
          onInput={(e) => s.edit(e.currentTarget.value)}
        />
      </label>
      <MarkedQuery query={s.query()} problems={s.problems()} />
      <Show when={s.failure()}>
        <p class="text-sm text-red-600" role="alert" data-testid="saved-search-failure">
          {s.failure()}
        </p>
      </Show>
      <Show when={s.results()}>
        {(r) => (
          <>
            <p class="q-muted text-xs" data-testid="saved-search-refreshed" data-computed-at={r().computedAt}>
              {r().computedAt ? `Refreshed at ${whenText(r().computedAt)}` : "Not run yet"}
              {` · ${count()} ${count() === 1 ? "result" : "results"}`}
              {r().isStale && r().computedAt ? " · may be out of date" : ""}
            </p>
            <Show when={r().failure}>
              <p class="text-xs text-red-600" data-testid="saved-search-run-failure">
                {r().failedAt ? `The run at ${whenText(r().failedAt)} failed: ` : "The run failed: "}
                {r().failure}
              </p>
            </Show>
            <Show when={r().warnings.length > 0}>
              <ul class="q-muted text-xs" data-testid="saved-search-warnings">
                <For each={r().warnings}>{(w) => <li>{w}</li>}</For>
              </ul>
            </Show>
            <ol class="flex flex-col" data-testid="saved-search-results">
              <For each={shown()}>{(result) => <ResultRow result={result} query={r().query} open={open} />}</For>
            </ol>
          </>
        )}
      </Show>
    </div>
  );
}

// The form of a new saved search: its title and query. The query is tried
// first; one with problems shows them and writes nothing.
export function openDraft(link: PageLink, tabId: string) {
  const notes = clientOf(NoteService, `plugin:${link.pluginId}`);
  const search = clientOf(SearchService, `plugin:${link.pluginId}`);
  // The search box's query is offered, not put in: a query typed into the
  // form would be added to it.
  const typed = link.currentQuery();
  const boxQuery = typed.isQuery ? typed.text.replace(/^\?/, "").trim() : "";
  const [title, setTitle] = createSignal("");
  const [query, setQuery] = createSignal("");
  const [problems, setProblems] = createSignal<Problem[]>([]);
  const [failure, setFailure] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const create = async () => {
    const name = title().trim();
    if (!name) return setFailure("Give the saved search a title.");
    if (!query().trim()) return setFailure("Give the saved search a query.");
    setBusy(true);
    setFailure("");
    try {
      const tried = await search.runQuery({ query: query(), limit: 1, searchId: newId() });
      const found = tried.problems.map((p) => ({ line: p.line, column: p.column, endLine: p.endLine, endColumn: p.endColumn, message: p.message }));
      setProblems(found);
      if (found.length > 0) return;
      const made = await notes.createNote({ title: name, path: "" });
      if (failed(made.error) || !made.path) throw new Error(`the note “${name}” could not be made`);
      // The note as the window made it, its identifier kept: the query
      // block goes into its prose, the type into its frontmatter.
      const read = await notes.readNote({ path: made.path });
      if (failed(read.error)) throw new Error(`the note ${made.path} could not be read`);
      const written = await notes.writeNote({
        path: made.path,
        body: withQueryBlock(read.body, query()),
        baseline: createMessage(ReadBaselineSchema, { prose: read.body, at: read.at }),
      });
      if (failed(written.error)) throw new Error(`the note ${made.path} could not be written`);
      const typed = await notes.writeProperties({ path: made.path, values: JSON.stringify({ type: "search" }), at: written.at });
      if (failed(typed.error)) throw new Error(`the note ${made.path} could not be made a saved search${typed.problem ? `: ${typed.problem}` : ""}`);
      link.openTab(kTabKind, made.path);
      link.closeTab(tabId);
    } catch (err) {
      setFailure(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return { title, setTitle, query, setQuery, boxQuery, problems, failure, busy, create };
}
export type DraftState = ReturnType<typeof openDraft>;

export function DraftView(props: { state: DraftState }) {
  const s = props.state;
  return (
    <form
      class="flex max-w-xl flex-col gap-2 p-4"
      data-testid="new-saved-search"
      onSubmit={(e) => {
        e.preventDefault();
        void s.create();
      }}
    >
      <h1 class="text-lg font-semibold">New saved search</h1>
      <label class="flex flex-col gap-1 text-xs">
        <span class="q-muted">Title</span>
        <input class="rounded border q-line bg-transparent px-2 py-1 text-sm" data-testid="new-saved-search-title" value={s.title()} onInput={(e) => s.setTitle(e.currentTarget.value)} />
      </label>
      <label class="flex flex-col gap-1 text-xs">
        <span class="q-muted">Query</span>
        <textarea
          class="rounded border q-line bg-transparent px-2 py-1 font-mono text-sm"
          rows={4}
          spellcheck={false}
          placeholder='words("garden")'
          data-testid="new-saved-search-query"
          value={s.query()}
          onInput={(e) => s.setQuery(e.currentTarget.value)}
        />
      </label>
      <Show when={s.boxQuery && s.query() !== s.boxQuery}>
        <button
          type="button"
          class="q-accent self-start text-left text-xs hover:underline"
          data-testid="use-search-box-query"
          onClick={() => s.setQuery(s.boxQuery)}
        >
          Use the search box's query: <code class="font-mono">{s.boxQuery}</code>
        </button>
      </Show>
      <MarkedQuery query={s.query()} problems={s.problems()} />
      <Show when={s.failure()}>
        <p class="text-sm text-red-600" role="alert" data-testid="new-saved-search-failure">
          {s.failure()}
        </p>
      </Show>
      <div>
        <button type="submit" class="rounded border q-line px-3 py-1 text-sm" data-testid="create-saved-search" disabled={s.busy()}>
          Create
        </button>
      </div>
    </form>
  );
}

