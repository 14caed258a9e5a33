// The import tab: an address field while the tab has no note yet; then the
// note's fetch as the importer reports it, and the text it extracted; a
// video's captions beside a player of the media copy, once there is one,
// each caption seeking to its time. The page's own text is never shown:
// only the importer's extracted text, as text.
import { createMemo, createSignal, For, onCleanup, Show } from "solid-js";
import { createPlayhead, Playback, type Playhead } from "@quorl/kit";
import { errorText, type Task } from "@quorl/quorl";
import type { Api, Article, Media } from "./api";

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
  media: () => Media | undefined;
  head: Playhead;
  playProblem: () => string;
  setPlayProblem: (text: string) => void;
  close: () => void;
}

// open shows a note's import in a tab of its own.
export function openImport(api: Api, path: string, open: (path: string) => void): ImportState {
  const [address, setAddress] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [problem, setProblem] = createSignal("");
  const [tasks, setTasks] = createSignal<Task[]>([]);
  const [article, setArticle] = createSignal<Article | undefined>();
  const [media, setMedia] = createSignal<Media | undefined>();
  const [playProblem, setPlayProblem] = createSignal("");
  const stop = new AbortController();
  let reading = false;
  let again = false;
  // Reads the text and the media copy until both are there: at the start,
  // on the first task list (the fetch may have ended before it), and each
  // time one of the importer's tasks for the note has ended.
  const readArticle = async () => {
    if (reading) {
      again = true;
      return;
    }
    reading = true;
    try {
      do {
        again = false;
        if (!article()) {
          const found = await api.readArticle(path);
          if (found) setArticle(found);
        }
        if (!media()) {
          const found = await api.readMedia(path).catch(() => undefined);
          if (found) setMedia(found);
        }
        if (article() && media()) {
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
          const ended = tasks().some((t) => !t.error && !now.some((n) => n.id === t.id));
          // A failed task stays shown after the window lets it go, so the
          // tab tells why no text came; a new run of it takes its place.
          const failed = tasks().filter((t) => t.error && !now.some((n) => n.id === t.id));
          setTasks([...failed, ...now]);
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
    media,
    head: createPlayhead(),
    playProblem,
    setPlayProblem,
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

// A video's captions: the segments that begin at a time, in time order.
const captions = (article: Article) =>
  article.segments
    .filter((segment) => segment.at >= 0)
    .map((segment) => ({ from: segment.at, text: segment.text.trim() }))
    .sort((a, b) => a.from - b.from);

function Progress(props: { task: Task }) {
  const counted = () => props.task.total > 0n;
  return (
    <div data-testid="import-task" class="flex flex-col gap-1">
      <span>{props.task.title}</span>
      <Show when={props.task.error === ""}>
        {/* Without a total the bar runs without an end, so the tab shows it works. */}
        <Show when={counted()} fallback={<progress class="w-full" data-testid="import-busy" />}>
          <progress class="w-full" max={Number(props.task.total)} value={Number(props.task.done)} />
        </Show>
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
          {(article) => {
            const lines = createMemo(() => captions(article()));
            return (
              <article data-testid="import-article" data-kind={article().kind} class="flex flex-col gap-2">
                <Show
                  when={lines().length > 0}
                  fallback={
                    <For each={article().segments}>
                      {(segment) => (
                        <p data-testid="import-segment" class="whitespace-pre-wrap">
                          {segment.text.trimEnd()}
                        </p>
                      )}
                    </For>
                  }
                >
                  <Show when={s.playProblem()}>
                    <span role="alert" data-testid="import-play-error" class="text-red-600">
                      {s.playProblem()}
                    </span>
                  </Show>
                  <Playback
                    url={s.media()?.src ?? ""}
                    video={(s.media()?.mediaType ?? "").startsWith("video/")}
                    head={s.head}
                    lines={lines()}
                    label="Captions"
                    onError={s.setPlayProblem}
                    testIds={{ player: "import-player", lines: "import-captions", line: "import-segment" }}
                  />
                </Show>
              </article>
            );
          }}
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
