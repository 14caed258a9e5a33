// The browser's own player for a sound or a video, under a bar of our own,
// beside its timed lines (a transcript, a video's captions): the line being
// heard marked and kept in view, a line clicked seeks to it. Used by the
// media viewer and by the importer's tab for a link's media copy. Every
// line goes in as text.
//
// The bar is ours because WebKitGTK's own controls show no length ("--:--",
// and a loading mark) for a file played from memory until it has played,
// though the element knows its length from the metadata.
import { createEffect, createSignal, For, on, onCleanup, Show, type JSX } from "solid-js";
import { clockTime } from "./enginescore";
import { lineAt, type TimedLine } from "./mediacore";

// Why the player gave up on the file, as the browser names it.
export function mediaErrorText(error: MediaError | null): string {
  const why: Record<number, string> = {
    1: "the loading was stopped",
    2: "the file could not be read",
    3: "the file could not be decoded",
    4: "the file's format is not one this window plays",
  };
  const reason = (error && why[error.code]) || "it failed";
  return `This file cannot be played: ${reason}${error?.message ? ` (${error.message})` : ""}`;
}

// Where a player stands and where it is asked to go: the time played, and
// the time to jump to next (seq tells two asks apart).
export interface Playhead {
  time: () => number;
  setTime: (seconds: number) => void;
  target: () => { time: number; seq: number } | undefined;
  seek: (seconds: number) => void;
}

// A playhead of its own, starting at start seconds.
export function createPlayhead(start = 0): Playhead {
  const [time, setTime] = createSignal(start);
  const [target, setTarget] = createSignal<{ time: number; seq: number } | undefined>(start > 0 ? { time: start, seq: 0 } : undefined);
  let seq = 0;
  return { time, setTime, target, seek: (seconds) => setTarget({ time: Math.max(0, seconds), seq: ++seq }) };
}

export interface PlaybackProps {
  // The player's address; "" until known.
  url: string;
  // Whether the file may hold pictures.
  video: boolean;
  head: Playhead;
  lines: TimedLine[];
  // What the lines are, for the list's label ("Transcript", "Captions").
  label: string;
  onError: (text: string) => void;
  // Told when the playing stops or jumps, not at every tick.
  onStop?: () => void;
  testIds: { player: string; lines: string; line: string };
  // The lines go in the list's own column beside the player, or under it.
  beside?: boolean;
}

// The bar's time: where the player stands and, once the metadata told it,
// the file's length; a dash while it is not known.
export function timeText(at: number, length: number): string {
  const known = Number.isFinite(length) && length > 0;
  return `${clockTime(at)} / ${known ? clockTime(length) : "–"}`;
}

export function Playback(props: PlaybackProps): JSX.Element {
  let media: HTMLMediaElement | undefined;
  const rows: HTMLElement[] = [];
  const [pictured, setPictured] = createSignal(props.video);
  const [length, setLength] = createSignal(Number.NaN);
  const [paused, setPaused] = createSignal(true);
  const [muted, setMuted] = createSignal(false);
  const current = () => lineAt(props.lines, props.head.time());

  const jump = (el: HTMLMediaElement, seconds: number) => {
    el.currentTime = Math.min(seconds, Number.isFinite(el.duration) ? el.duration : seconds);
  };
  // A seek asked before the player knows the file's length waits for it.
  createEffect(
    on(props.head.target, (t) => {
      if (media && t && media.readyState >= HTMLMediaElement.HAVE_METADATA) jump(media, t.time);
    }),
  );
  // The line heard stays in view.
  createEffect(
    on(current, (at) => {
      const el = rows[at];
      if (el) el.scrollIntoView({ block: "nearest" });
    }),
  );

  const attach = (el: HTMLMediaElement) => {
    media = el;
    const onLength = () => setLength(el.duration);
    const onPlay = () => setPaused(false);
    const onPaused = () => setPaused(true);
    const onVolume = () => setMuted(el.muted);
    const onMeta = () => {
      setLength(el.duration);
      if (el instanceof HTMLVideoElement) setPictured(el.videoWidth > 0);
      // A player made again (the tab shown again) goes on where it was.
      const at = props.head.target()?.time ?? 0;
      if (props.head.time() > 0 || at > 0) jump(el, props.head.time() || at);
    };
    const onTime = () => {
      props.head.setTime(el.currentTime);
      setLength(el.duration);
    };
    const onError = () => props.onError(mediaErrorText(el.error));
    const onStop = () => {
      props.head.setTime(el.currentTime);
      props.onStop?.();
    };
    // The length is read again at each step of the loading: in the window a
    // tab drawn while the program is busy was seen to miss the metadata's
    // events, though the element knew the length.
    const listened: [string, () => void][] = [
      ["loadedmetadata", onMeta],
      ["durationchange", onLength],
      ["emptied", onLength],
      ["loadeddata", onLength],
      ["canplay", onLength],
      ["progress", onLength],
      ["suspend", onLength],
      ["stalled", onLength],
      ["timeupdate", onTime],
      ["seeked", onStop],
      ["pause", onStop],
      ["play", onPlay],
      ["pause", onPaused],
      ["ended", onPaused],
      ["volumechange", onVolume],
      ["error", onError],
    ];
    for (const [name, listener] of listened) el.addEventListener(name, listener);
    onLength();
    onCleanup(() => {
      for (const [name, listener] of listened) el.removeEventListener(name, listener);
      el.pause();
      el.removeAttribute("src");
      el.load();
      media = undefined;
    });
  };

  const toggle = () => {
    if (!media) return;
    // A file that cannot be played says so through the element's error; a
    // play cut short by a pause or a new file is no failure.
    if (media.paused) void media.play().catch(() => undefined);
    else media.pause();
  };

  return (
    <div class={props.beside ? "flex min-h-0 flex-1" : "flex flex-col gap-2"}>
      <Show when={props.beside || props.url}>
        <div class={props.beside ? "flex min-h-0 min-w-0 flex-1 flex-col items-center justify-center gap-3 bg-black/5 p-4" : "flex flex-col items-center gap-2"}>
          <Show
            when={props.video}
            fallback={<audio ref={attach} class="hidden" src={props.url || undefined} preload="metadata" data-testid={props.testIds.player} />}
          >
            <video
              ref={attach}
              class={pictured() ? "min-h-0 max-w-full flex-1 object-contain" : "hidden"}
              src={props.url || undefined}
              preload="metadata"
              data-testid={props.testIds.player}
              onClick={toggle}
            />
          </Show>
          <div class="flex w-full max-w-xl items-center gap-2 rounded bg-black/10 px-2 py-1 text-sm" data-testid="media-bar">
            <button
              class="w-14 rounded px-2 hover:bg-black/10 disabled:opacity-40"
              disabled={!props.url}
              aria-label={paused() ? "Play" : "Pause"}
              onClick={toggle}
              data-testid="media-play"
            >
              {paused() ? "Play" : "Pause"}
            </button>
            <input
              type="range"
              class="min-w-0 flex-1"
              min="0"
              max={Number.isFinite(length()) ? length() : 0}
              step="any"
              value={props.head.time()}
              disabled={!Number.isFinite(length())}
              aria-label="Position"
              onInput={(e) => props.head.seek(Number(e.currentTarget.value))}
              data-testid="media-seek"
            />
            <span
              class="shrink-0 tabular-nums"
              title={Number.isFinite(length()) ? undefined : "The length is not known yet"}
              data-testid="media-time"
            >
              {timeText(props.head.time(), length())}
            </span>
            <button
              class="rounded px-2 hover:bg-black/10"
              aria-pressed={muted()}
              onClick={() => media && (media.muted = !media.muted)}
              data-testid="media-mute"
            >
              {muted() ? "Unmute" : "Mute"}
            </button>
            <Show when={props.video && pictured()}>
              <button class="rounded px-2 hover:bg-black/10" onClick={() => void media?.requestFullscreen?.()} data-testid="media-fullscreen">
                Full screen
              </button>
            </Show>
          </div>
        </div>
      </Show>
      <Show when={props.lines.length > 0}>
        <ol
          class={props.beside ? "w-80 min-w-0 shrink-0 overflow-auto border-l q-line p-2 text-sm" : "flex flex-col text-sm"}
          aria-label={props.label}
          data-testid={props.testIds.lines}
        >
          <For each={props.lines}>
            {(line, i) => (
              <li ref={(el) => (rows[i()] = el)}>
                <button
                  class={`flex w-full gap-2 rounded px-2 py-1 text-left hover:bg-black/10 ${current() === i() ? "bg-black/10 font-medium" : ""}`}
                  aria-current={current() === i() ? "true" : undefined}
                  onClick={() => props.head.seek(line.from)}
                  data-testid={props.testIds.line}
                  data-from={line.from}
                >
                  <span class="q-muted shrink-0 tabular-nums">{clockTime(line.from)}</span>
                  <span class="min-w-0 whitespace-pre-wrap [overflow-wrap:anywhere]">{line.text}</span>
                </button>
              </li>
            )}
          </For>
        </ol>
      </Show>
    </div>
  );
}
