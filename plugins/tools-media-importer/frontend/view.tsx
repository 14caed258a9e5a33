// The import tab: an address field while the tab has no note yet; then the
// note's fetch as the importer reports it, and the text it extracted. The
// page's own text is never shown: only the importer's extracted text, as
// text.
import { createSignal, For, onCleanup, Show } from "solid-js";
import { errorText, type Task } from "@quorl/quorl";
import type { Api, Article } from "./api";

export const kKind = "link.import";

export interface ImportState {
  path: () => string;
  address: () => string;
  setAddress: (text: string) => void;
  submit: () => Promise<void>;
  busy: () => boolean;
  problem: () => string;
  tasks: () => Task[];
  article: () => Article | undefined;
  close: () => void;
}

// open shows a note's import in a tab of its own.
export function openImport(api: Api, path: string, open: (path: string) => void): ImportState {
  const [address, setAddress] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [problem, setProblem] = createSignal("");
  const [tasks, setTasks] = createSignal<Task[]>([]);
  const [article, setArticle] = createSignal<Article | undefined>();
  const stop = new AbortController();
  let reading = false;
  let again = false;
  // Reads the text until there is one: at the start, on the first task list
  // (the fetch may have ended before it), and each time the importer's task
  // for the note has ended.
  const readArticle = async () => {
    if (reading) {
      again = true;
      return;
    }
    reading = true;
    try {
      do {
        again = false;
        const found = await api.readArticle(path);
        if (found) {
          setArticle(found);
          stop.abort();
          return;
        }
      } while (again && !stop.signal.aborted);
    } finally {
      reading = false;
    }
  };
  if (path) {
    let first = true;
    void readArticle();
    api
      .watchTasks(
        path,
        (now) => {
          const ended = tasks().some((t) => !now.some((n) => n.id === t.id));
          setTasks(now);
          if (first || ended) void readArticle();
          first = false;
        },
        stop.signal,
      )
      .catch((err) => {
        if (!stop.signal.aborted) setProblem(errorText(err));
      });
  }
  return {
    path: () => path,
    address,
    setAddress,
    busy,
    problem,
    tasks,
    article,
    submit: async () => {
      const text = address().trim();
      if (!text || busy()) return;
      setBusy(true);
      setProblem("");
      try {
        const imported = await api.importAddress(text);
        if ("path" in imported) open(imported.path);
        else if ("failed" in imported) setProblem(`Could not make a link note for ${imported.failed}.`);
        else setProblem(`${imported.refused} is not a web address the importer takes (http or https).`);
      } catch (err) {
        setProblem(errorText(err));
      } finally {
        setBusy(false);
      }
    },
    close: () => stop.abort(),
  };
}

// "1:05" for 65 seconds.
const clock = (seconds: number) => `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, "0")}`;

function Progress(props: { task: Task }) {
  const counted = () => props.task.total > 0n;
  return (
    <div data-testid="import-task" class="flex flex-col gap-1">
      <span>{props.task.title}</span>
      <Show when={counted()}>
        <progress max={Number(props.task.total)} value={Number(props.task.done)} />
      </Show>
      <Show when={props.task.error !== ""}>
        <span data-testid="import-error" class="text-red-600">
          {props.task.error}
        </span>
      </Show>
    </div>
  );
}

export function ImportView(props: { state: ImportState }) {
  const s = props.state;
  onCleanup(() => s.close());
  return (
    <div data-testid="link-import" class="flex h-full flex-col gap-3 overflow-auto p-4">
      <Show
        when={s.path() !== ""}
        fallback={
          <form
            class="flex gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              void s.submit();
            }}
          >
            <input
              data-testid="import-address"
              class="flex-1 rounded border q-line bg-transparent px-2 py-1"
              type="url"
              placeholder="https://…"
              value={s.address()}
              onInput={(e) => s.setAddress(e.currentTarget.value)}
              autofocus
            />
            <button data-testid="import-submit" type="submit" class="rounded border q-line px-2 py-1" disabled={s.busy()}>
              Import
            </button>
          </form>
        }
      >
        <div class="q-muted text-xs" data-testid="import-path">
          {s.path()}
        </div>
        <For each={s.tasks()}>{(task) => <Progress task={task} />}</For>
        <Show
          when={s.article()}
          fallback={
            <Show when={s.tasks().length === 0}>
              <span data-testid="import-waiting" class="q-muted">
                No text fetched yet.
              </span>
            </Show>
          }
        >
          {(article) => (
            <article data-testid="import-article" data-kind={article().kind} class="flex flex-col gap-2 whitespace-pre-wrap">
              <For each={article().segments}>
                {(segment) => (
                  <p data-testid="import-segment">
                    <Show when={segment.at >= 0}>
                      <span class="q-muted mr-2 text-xs">{clock(segment.at)}</span>
                    </Show>
                    {segment.text.trimEnd()}
                  </p>
                )}
              </For>
            </article>
          )}
        </Show>
      </Show>
      <Show when={s.problem() !== ""}>
        <span data-testid="import-problem" class="text-red-600">
          {s.problem()}
        </span>
      </Show>
    </div>
  );
}
