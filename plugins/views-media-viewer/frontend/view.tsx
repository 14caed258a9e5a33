// The media viewer: a vault's audio or video file played by the browser's
// own player from the window's file route (which answers ranges, so the
// player seeks), or from memory where the player cannot fetch that route,
// and beside it the file's transcript, when there is one, with the line
// being heard marked and kept in view; a line clicked seeks to it. The
// tab's place is the time played.
import { createSignal, Show, type JSX } from "solid-js";
import { clockTime, createPlayhead, Playback, ReaderError, type Playhead, type ReaderHooks, type ReaderTab } from "@quorl/kit";
import type { Api } from "./api";
import { readTime, type Cue } from "./model";
import { recorderOf, type RecordState } from "./record";

// Extensions whose files may hold pictures; any other plays as sound.
const kVideoExtensions = new Set(["mp4", "m4v", "webm", "mov", "mkv", "ogv"]);

export interface PlayerState {
  path: string;
  // The player's address, once known ("" until then).
  url: () => string;
  video: boolean;
  cues: () => Cue[];
  error: () => string;
  setError: (text: string) => void;
  head: Playhead;
  placeText: () => string;
  reveal: (at: { selector: string }) => void;
  keep: () => void;
  recorder: RecordState;
  close: () => void;
}

function readPlace(text: string): number | undefined {
  if (!text) return undefined;
  try {
    const t = (JSON.parse(text) as { t?: unknown }).t;
    return typeof t === "number" && Number.isFinite(t) && t >= 0 ? t : undefined;
  } catch {
    return undefined;
  }
}

export function openPlayer(api: Api, tab: ReaderTab, { placeChanged }: ReaderHooks): PlayerState {
  const name = tab.path.slice(tab.path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  const start = readPlace(tab.place) ?? 0;
  const [cues, setCues] = createSignal<Cue[]>([]);
  const [error, setError] = createSignal("");
  const played = createPlayhead(start);
  let closed = false;
  let kept = start;
  const [url, setUrl] = createSignal("");
  const loading = new AbortController();
  let release: () => void = () => undefined;
  void api.mediaSource(tab.path, loading.signal).then(
    (source) => {
      if (closed) return source.release();
      release = source.release;
      setUrl(source.url);
    },
    (err: unknown) => !closed && setError(err instanceof Error ? err.message : String(err)),
  );

  // A file without a text, or whose text names no times, shows no transcript.
  void api.readTranscript(tab.path).then(
    (lines) => !closed && setCues(lines),
    () => undefined,
  );

  const placeText = () => JSON.stringify({ t: Math.round(played.time() * 10) / 10 });
  // Recordings go beside the file shown.
  const recorder = recorderOf(api, { vault: tab.vault, folder: tab.path.includes("/") ? tab.path.slice(0, tab.path.lastIndexOf("/")) : "" });
  return {
    path: tab.path,
    url,
    video: dot >= 0 && kVideoExtensions.has(name.slice(dot + 1).toLowerCase()),
    cues,
    error,
    setError: (text) => !closed && setError(text),
    // The tab closed, the player's last reports change nothing.
    head: { ...played, setTime: (seconds) => !closed && played.setTime(seconds) },
    placeText,
    // A search hit in the transcript names its line's time span.
    reveal: (at) => {
      const span = readTime(at.selector);
      if (span) played.seek(span.from);
    },
    // Told when the playing stops or jumps, not at every tick.
    keep: () => {
      if (closed || played.time() === kept) return;
      kept = played.time();
      placeChanged();
    },
    recorder,
    close: () => {
      closed = true;
      loading.abort();
      release();
      recorder.close();
    },
  };
}

function RecordBar(props: { recorder: RecordState; toolbar?: () => JSX.Element }) {
  const r = props.recorder;
  return (
    <div class="flex items-center gap-2 border-b q-line px-3 py-1 text-sm">
      <button
        class="rounded px-2 hover:bg-black/10 disabled:opacity-40"
        disabled={!r.possible || r.phase() === "saving"}
        title={r.possible ? undefined : "This window may not use a microphone"}
        aria-pressed={r.phase() === "recording"}
        onClick={() => void (r.phase() === "recording" ? r.stop() : r.start())}
        data-testid="media-record"
      >
        {r.phase() === "recording" ? "Stop" : "Record"}
      </button>
      <span class="q-muted tabular-nums" data-testid="media-record-state">
        {r.phase() === "recording" ? `Recording ${clockTime(r.seconds())}` : r.phase() === "saving" ? "Storing the recording…" : r.saved() ? `Stored as ${r.saved()}` : ""}
      </span>
      <Show when={r.failure()}>
        <span role="alert" data-testid="media-record-error">
          {r.failure()}
        </span>
      </Show>
      <div class="ml-auto flex items-center gap-2">{props.toolbar?.()}</div>
    </div>
  );
}

export function PlayerView(props: { state: PlayerState; toolbar?: () => JSX.Element }) {
  const state = props.state;
  return (
    <div class="flex h-full min-h-0 w-full flex-col" data-testid="media-viewer" data-path={state.path}>
      <RecordBar recorder={state.recorder} toolbar={props.toolbar} />
      <ReaderError text={state.error()} testId="media-error" />
      <Playback
        url={state.url()}
        video={state.video}
        head={state.head}
        lines={state.cues()}
        label="Transcript"
        onError={state.setError}
        onStop={state.keep}
        testIds={{ player: "media-player", lines: "media-transcript", line: "media-cue" }}
        beside
      />
    </div>
  );
}
