// Window streams the parts of the page share. The window speaks HTTP/1.1,
// so the browser gives the page a handful of connections to it (six in
// Chromium) and every open stream holds one for good: were each part to open
// its own, the streams would take them all and every further call, a reload
// too, would wait forever. So a stream is opened once for the page, by its
// key, and each message goes to every part that follows it; it closes when
// the last one stops. A stream of whole states (options.state) hands on only
// the messages that change something, so a part that follows it later is
// handed the last one at once rather than at the next change.
import { keepStreaming, type StreamOptions } from "@quorl/kit";

interface Shared {
  listeners: Set<(message: unknown) => void>;
  stop: () => void;
  last?: { message: unknown };
}

const open = new Map<string, Shared>();

// Follows the stream under key; the first follower's options open it.
export function followShared<T>(key: string, options: StreamOptions<T>): () => void {
  let shared = open.get(key);
  if (!shared) {
    const listeners = new Set<(message: unknown) => void>();
    const made: Shared = { listeners, stop: () => undefined };
    made.stop = keepStreaming({
      ...options,
      onMessage: (message) => {
        if (options.state) made.last = { message };
        for (const listener of [...listeners]) listener(message);
      },
    });
    shared = made;
    open.set(key, shared);
  }
  const listener = (message: unknown) => options.onMessage(message as T);
  const mine = shared;
  mine.listeners.add(listener);
  const known = mine.last;
  if (known) {
    queueMicrotask(() => {
      if (mine.listeners.has(listener)) listener(known.message);
    });
  }
  return () => {
    if (!mine.listeners.delete(listener) || mine.listeners.size > 0) return;
    mine.stop();
    if (open.get(key) === mine) open.delete(key);
  };
}

// The settings stream, which the window, the settings tab and the plugins
// page all follow.
export const kSettingsStream = "settings";
// The plugins' health, which start failures and the plugins page follow.
export const kHealthStream = "health";
// The window's tab links: the other windows, and the tabs moved to this one.
export const kTabLinksStream = "tablinks";
