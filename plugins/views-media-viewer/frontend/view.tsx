// The media viewer: a vault's audio or video file played by the browser's
// own player from the window's file route (which answers ranges, so the
// player seeks), or from memory where the player cannot fetch that route, and beside it the file's transcript, when there is one,
// with the line being heard marked and kept in view; a line clicked seeks
// to it. The tab's place is the time played.
import { createEffect, createSignal, For, on, onCleanup, Show } from "solid-js";
import type { Api } from "./api";
import { cueAt, readTime, type Cue } from "./model";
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
  time: () => number;
  setTime: (seconds: number) => void;
  // The time the player should jump to next; seq tells two asks apart.
  target: () => { time: number; seq: number } | undefined;
  seek: (seconds: number) => void;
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

// Why the player gave up on the file, as the browser names it.
function mediaErrorText(error: MediaError | null): string {
  const why: Record<number, string> = {
    1: "the loading was stopped",
    2: "the file could not be read",
    3: "the file could not be decoded",
    4: "the file's format is not one this window plays",
  };
  const reason = (error && why[error.code]) || "it failed";
  return `This file cannot be played: ${reason}${error?.message ? ` (${error.message})` : ""}`;
}

export function openPlayer(api: Api, tab: { vault: string; path: string; place: string }, placeChanged: () => void): PlayerState {
  const name = tab.path.slice(tab.path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  const start = readPlace(tab.place) ?? 0;
  const [cues, setCues] = createSignal<Cue[]>([]);
  const [error, setError] = createSignal("");
  const [time, setTime] = createSignal(start);
  const [target, setTarget] = createSignal<{ time: number; seq: number } | undefined>(start > 0 ? { time: start, seq: 0 } : undefined);
  let seq = 0;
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

  const seek = (seconds: number) => setTarget({ time: Math.max(0, seconds), seq: ++seq });
  const placeText = () => JSON.stringify({ t: Math.round(time() * 10) / 10 });
  // Recordings go beside the file shown.
  const recorder = recorderOf(api, { vault: tab.vault, folder: tab.path.includes("/") ? tab.path.slice(0, tab.path.lastIndexOf("/")) : "" });
  return {
    path: tab.path,
    url,
    video: dot >= 0 && kVideoExtensions.has(name.slice(dot + 1).toLowerCase()),
    cues,
    error,
    setError: (text) => !closed && setError(text),
    time,
    setTime: (seconds) => !closed && setTime(seconds),
    target,
    seek,
    placeText,
    // A search hit in the transcript names its line's time span.
    reveal: (at) => {
      const span = readTime(at.selector);
      if (span) seek(span.from);
    },
    // Told when the playing stops or jumps, not at every tick.
    keep: () => {
      if (closed || time() === kept) return;
      kept = time();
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

const clock = (seconds: number) => {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const mm = String(Math.floor((s % 3600) / 60)).padStart(h > 0 ? 2 : 1, "0");
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${mm}:${ss}` : `${mm}:${ss}`;
};

function RecordBar(props: { recorder: RecordState }) {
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
        {r.phase() === "recording" ? `Recording ${clock(r.seconds())}` : r.phase() === "saving" ? "Storing the recording…" : r.saved() ? `Stored as ${r.saved()}` : ""}
      </span>
      <Show when={r.failure()}>
        <span role="alert" data-testid="media-record-error">
          {r.failure()}
        </span>
      </Show>
    </div>
  );
}

export function PlayerView(props: { state: PlayerState }) {
  const state = props.state;
  let media: HTMLMediaElement | undefined;
  const lines: HTMLElement[] = [];
  const [pictured, setPictured] = createSignal(state.video);
  const current = () => cueAt(state.cues(), state.time());

  const jump = (el: HTMLMediaElement, seconds: number) => {
    el.currentTime = Math.min(seconds, Number.isFinite(el.duration) ? el.duration : seconds);
  };
  // A seek asked before the player knows the file's length waits for it.
  createEffect(
    on(state.target, (t) => {
      if (media && t && media.readyState >= HTMLMediaElement.HAVE_METADATA) jump(media, t.time);
    }),
  );

  // The line heard stays in view.
  createEffect(
    on(current, (at) => {
      const el = lines[at];
      if (el) el.scrollIntoView({ block: "nearest" });
    }),
  );

  const attach = (el: HTMLMediaElement) => {
    media = el;
    const onMeta = () => {
      if (el instanceof HTMLVideoElement) setPictured(el.videoWidth > 0);
      // A player made again (the tab shown again) goes on where it was.
      const at = state.target()?.time ?? 0;
      if (state.time() > 0 || at > 0) jump(el, state.time() || at);
    };
    const onTime = () => state.setTime(el.currentTime);
    const onError = () => state.setError(mediaErrorText(el.error));
    const onStop = () => {
      state.setTime(el.currentTime);
      state.keep();
    };
    el.addEventListener("loadedmetadata", onMeta);
    el.addEventListener("timeupdate", onTime);
    el.addEventListener("seeked", onStop);
    el.addEventListener("pause", onStop);
    el.addEventListener("error", onError);
    onCleanup(() => {
      el.removeEventListener("loadedmetadata", onMeta);
      el.removeEventListener("timeupdate", onTime);
      el.removeEventListener("seeked", onStop);
      el.removeEventListener("pause", onStop);
      el.removeEventListener("error", onError);
      el.pause();
      el.removeAttribute("src");
      el.load();
      media = undefined;
    });
  };

  return (
    <div class="flex h-full min-h-0 w-full flex-col" data-testid="media-viewer" data-path={state.path}>
      <RecordBar recorder={state.recorder} />
      <Show when={state.error()}>
        <div class="m-3 rounded border q-line p-3 text-sm" role="alert" data-testid="media-error">
          {state.error()}
        </div>
      </Show>
      <div class="flex min-h-0 flex-1">
        <div class="flex min-w-0 flex-1 flex-col items-center justify-center gap-3 bg-black/5 p-4">
          <Show
            when={state.video}
            fallback={<audio ref={attach} class="w-full max-w-xl" src={state.url() || undefined} controls preload="metadata" data-testid="media-player" />}
          >
            <video
              ref={attach}
              class={pictured() ? "max-h-full max-w-full" : "h-12 w-full max-w-xl"}
              src={state.url() || undefined}
              controls
              preload="metadata"
              data-testid="media-player"
            />
          </Show>
        </div>
        <Show when={state.cues().length > 0}>
          <ol class="w-80 min-w-0 shrink-0 overflow-auto border-l q-line p-2 text-sm" aria-label="Transcript" data-testid="media-transcript">
            <For each={state.cues()}>
              {(cue, i) => (
                <li ref={(el) => (lines[i()] = el)}>
                  <button
                    class={`flex w-full gap-2 rounded px-2 py-1 text-left hover:bg-black/10 ${current() === i() ? "bg-black/10 font-medium" : ""}`}
                    aria-current={current() === i() ? "true" : undefined}
                    onClick={() => state.seek(cue.from)}
                    data-testid="media-cue"
                    data-from={cue.from}
                  >
                    <span class="q-muted shrink-0 tabular-nums">{clock(cue.from)}</span>
                    <span class="min-w-0">{cue.text}</span>
                  </button>
                </li>
              )}
            </For>
          </ol>
        </Show>
      </div>
    </div>
  );
}
