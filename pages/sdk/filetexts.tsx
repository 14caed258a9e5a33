// The front-end of a plugin that makes a file's text (the text recognition
// of scans, the transcription of recordings): its command over a file, from
// the files pane's menu and the palette, which asks the plugin's backend
// through the window's shared command "app:file.createText", and the tab
// beside that shows the run's progress from the window's task list and then
// the file's live text, each piece at its place (a page, a time). Every text
// that comes from the file or the plugin goes in as text.
import { createEffect, createSignal, For, on, Show, type JSX } from "solid-js";
import { Code, ConnectError } from "@connectrpc/connect";
import type { Task } from "@quorl/quorl";
import { errorText } from "./errortext";
import { laterClient } from "./laterclient";
import { settingIsOn, taskOver } from "./enginescore";
import type { FrontendContext } from "./kitfrontend";

// The window's shared command by which a plugin makes a file's text.
export const kCreateTextCommand = "app:file.createText";

export interface FileTextOptions {
  // The command the plugin's manifest declares and places in the files
  // pane's menu, and its title.
  command: string;
  title: string;
  // The tab kind the manifest declares for the text, and the start of its
  // tab's title ("Text of", then the file's name).
  kind: string;
  tabTitle: string;
  // The start of the ids of the plugin's tasks, before the vault id, ":" and
  // the path.
  taskPrefix: string;
  // What a running task is called in the tab ("Recognizing").
  busy: string;
  // The progress of a running task in words, from its counts.
  progress: (done: number, total: number) => string;
  // The plugin's boolean setting that runs it by itself on new files, and
  // what the tab says while it is on and while it is off.
  automatic: { key: string; on: string; off: string };
  // The place a segment's selector names, in words ("Page 2").
  place: (selector: string) => string;
  // What the tab says while the file has no text.
  empty: string;
  // The text grows while the run goes on (a transcript), so the tab reads
  // it again at each report of the run.
  growing?: boolean;
}

export interface TextPiece {
  text: string;
  heading: string;
  place: string;
}

export interface FileTextState {
  path: string;
  // The text's pieces; undefined until read.
  pieces: () => TextPiece[] | undefined;
  // Who made the text the window reads: the plugin and the kind.
  madeBy: () => string;
  error: () => string;
  task: () => Task | undefined;
  automatic: () => { on: boolean; title: string } | undefined;
  again: () => void;
  close: () => void;
}

const lastPart = (path: string) => path.slice(path.lastIndexOf("/") + 1);

// Registers the command and the text's tab kind of the plugin behind ctx.
export function offerFileText(ctx: FrontendContext, options: FileTextOptions) {
  const caller = `plugin:${ctx.id}`;
  const commands = laterClient((q) => q.CommandService, caller);
  const texts = laterClient((q) => q.TextService, caller);
  const settings = laterClient((q) => q.SettingsService, caller);
  const tabs = ctx.tabs as { openBeside?: (kind: string, path: string) => void; open?: (kind: string, path: string) => void; active?: () => { kind: string; path: string } | undefined } | undefined;
  const tasks = () => ctx.tasks?.() ?? [];
  // When each path was last sent to the plugin, so that its tab reads the
  // text again once the run it asked for is over.
  const [asked, setAsked] = createSignal<Map<string, number>>(new Map());

  const run = async (path: string) => {
    const reply = await commands.runPluginCommand({ pluginId: ctx.id, command: kCreateTextCommand, path, arguments: {} });
    if (reply.error) throw new Error(reply.message || `${options.title} failed`);
    setAsked((m) => new Map(m).set(path, Date.now()));
    (tabs?.openBeside ?? tabs?.open)?.(options.kind, path);
  };

  ctx.commands.register({
    id: options.command,
    title: options.title,
    run: async (target) => {
      // From the palette: the file the active tab shows.
      const active = tabs?.active?.();
      const path = target?.path ?? active?.path ?? "";
      if (!path) throw new Error("open a file, or choose one in the files pane, first");
      await run(path);
    },
  });

  ctx.tabKinds.register({
    name: options.kind,
    title: options.tabTitle,
    display: { pane: "main", order: 90 },
    titleFor: (path: string) => `${options.tabTitle} ${lastPart(path)}`,
    open: (tab: { path?: string }): FileTextState => {
      const path = tab.path ?? "";
      const [pieces, setPieces] = createSignal<TextPiece[]>();
      const [madeBy, setMadeBy] = createSignal("");
      const [error, setError] = createSignal("");
      const [automatic, setAutomatic] = createSignal<{ on: boolean; title: string }>();
      let closed = false;
      let reading = 0;
      // While a run of the file goes on, the plugin rewrites the text's file
      // before it names it again, and a read in between finds no text: what
      // the tab shows stays until the run names the text again.
      const keepsShown = () => {
        const running = taskOver(tasks(), ctx.id, options.taskPrefix, path);
        return !!running && !running.error && (pieces()?.length ?? 0) > 0;
      };
      // Resolves true when it read a text made at or after since.
      const read = async (since = 0): Promise<boolean> => {
        const mine = ++reading;
        try {
          const reply = await texts.readLiveText({ path });
          if (closed || mine !== reading) return false;
          if (!reply.version && keepsShown()) return false;
          setError("");
          setPieces(reply.segments.map((s) => ({ text: s.text, heading: s.heading, place: options.place(s.selector) })));
          const version = reply.version;
          setMadeBy(version ? [version.pluginId, version.kind].filter(Boolean).join(", ") : "");
          return !!version && Number(version.createTimeUnixMs) >= since;
        } catch (err) {
          if (closed || mine !== reading) return false;
          if (err instanceof ConnectError && err.code === Code.NotFound) {
            if (keepsShown()) return false;
            setError("");
            setPieces([]);
            setMadeBy("");
          } else {
            setError(errorText(err));
          }
          return false;
        }
      };
      void read();
      void settings
        .getSettings({})
        .then((reply) => {
          const setting = reply.plugins.find((p) => p.id === ctx.id)?.settings.find((s) => s.key === options.automatic.key);
          if (!closed && setting) setAutomatic({ on: settingIsOn(setting.valueJson, setting.defaultJson), title: setting.title || setting.key });
        })
        .catch(() => undefined);
      // A failed run's task stays shown after the window lets it go, until
      // the file is sent again.
      const [failed, setFailed] = createSignal<Task>();
      const listed = () => taskOver(tasks(), ctx.id, options.taskPrefix, path);
      const task = () => listed() ?? failed();
      // A run this window asked for, or one seen under way, is waited for:
      // the text is read again at each change of the task list once its
      // task is gone, until the text it made is there. A read decides the
      // wait only when the list did not change while it went on (one begun
      // before the run showed must not end the wait for the run's text),
      // and one read at a time goes on, however slow the answers.
      let seen = false;
      let waitingSince = 0;
      let look = 0;
      let waiting = false;
      const readForWait = () => {
        if (!waitingSince || waiting || listed()) return;
        const sawRun = seen;
        const mine = look;
        waiting = true;
        void read(sawRun ? 0 : waitingSince).then((made) => {
          waiting = false;
          if (mine !== look) return readForWait();
          if (made || sawRun) {
            waitingSince = 0;
            seen = false;
          }
        });
      };
      createEffect(
        on(
          () => asked().get(path),
          (at) => {
            if (!at) return;
            look++;
            waitingSince = at - 1000;
            setFailed(undefined);
          },
        ),
      );
      createEffect(
        on(tasks, () => {
          const now = listed();
          if (now?.error) setFailed(now);
          look++;
          if (now) {
            seen = true;
            if (!waitingSince) waitingSince = Date.now() - 1000;
            if (options.growing && !now.error) void read();
            return;
          }
          readForWait();
        }),
      );
      return {
        path,
        pieces,
        madeBy,
        error,
        task,
        automatic,
        again: () => void run(path).catch((err) => setError(errorText(err))),
        close: () => {
          closed = true;
        },
      };
    },
    render: (state: FileTextState) => <FileTextView state={state} options={options} />,
    destroy: (state: FileTextState) => state.close(),
  });
}

function FileTextView(props: { state: FileTextState; options: FileTextOptions }): JSX.Element {
  const s = props.state;
  return (
    <section class="flex h-full flex-col gap-2 overflow-auto px-4 py-3 text-sm" data-testid="file-text" data-path={s.path}>
      <header class="flex flex-wrap items-baseline justify-between gap-x-3 gap-y-1">
        {/* In a narrow pane the button goes under the title rather than squeeze it. */}
        <h1 class="min-w-0 flex-1 basis-40 font-semibold [overflow-wrap:anywhere]">
          {props.options.tabTitle} {lastPart(s.path)}
        </h1>
        <button class="q-accent shrink-0 text-xs" data-testid="file-text-again" disabled={!!s.task() && !s.task()!.error} onClick={() => s.again()}>
          {props.options.title}
        </button>
      </header>
      <Show when={s.automatic()}>
        {(a) => (
          <p class="q-muted text-xs" data-testid="file-text-automatic" data-on={a().on ? "yes" : "no"}>
            {a().on ? props.options.automatic.on : props.options.automatic.off} ({a().title}: {a().on ? "on" : "off"}, in Settings)
          </p>
        )}
      </Show>
      <Show when={s.task()}>
        {(t) => (
          <div class="rounded border q-line px-3 py-2" data-testid="file-text-task" data-state={t().error ? "failed" : "running"} role="status">
            <Show
              when={!t().error}
              fallback={
                <p role="alert" class="[overflow-wrap:anywhere]">
                  {t().error}
                </p>
              }
            >
              <div class="flex justify-between gap-2">
                <span>{props.options.busy}…</span>
                <span class="q-muted" data-testid="file-text-progress">
                  {props.options.progress(Number(t().done), Number(t().total))}
                </span>
              </div>
              <Show when={Number(t().total) > 0}>
                <progress class="w-full" value={Number(t().done)} max={Number(t().total)} />
              </Show>
            </Show>
          </div>
        )}
      </Show>
      <Show when={s.error()}>
        <p role="alert" class="[overflow-wrap:anywhere]">
          {s.error()}
        </p>
      </Show>
      <Show when={s.pieces()}>
        {(pieces) => (
          <Show when={pieces().length > 0} fallback={<p class="q-muted" data-testid="file-text-empty">{props.options.empty}</p>}>
            <Show when={s.madeBy()}>
              <p class="q-muted text-xs">{s.madeBy()}</p>
            </Show>
            <ol class="flex flex-col gap-2" data-testid="file-text-pieces">
              <For each={pieces()}>
                {(piece, i) => (
                  <li class="flex gap-3" data-testid="file-text-piece">
                    <span class="q-muted w-20 shrink-0 text-xs">{piece.place !== pieces()[i() - 1]?.place ? piece.place : ""}</span>
                    <div class="min-w-0 flex-1">
                      <Show when={piece.heading}>
                        <h2 class="font-semibold [overflow-wrap:anywhere]">{piece.heading}</h2>
                      </Show>
                      <p class="whitespace-pre-wrap [overflow-wrap:anywhere]">{piece.text}</p>
                    </div>
                  </li>
                )}
              </For>
            </ol>
          </Show>
        )}
      </Show>
    </section>
  );
}
