// The due counts of every vault as the backend last counted them. The
// backend's cards-due stream counts each vault once and ends, so the feed
// opens it again whenever the counts may have moved: an answer given or
// taken back, a deck made, a reload the backend announced, a vault still
// being indexed or a stream that failed (a second later). One stream at a
// time serves every view.
import { createSignal } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import type { Api, VaultCardsDue } from "./api";

export interface CountsFeed {
  // The vault's counts, undefined until it has been counted once.
  vault: (id: string) => VaultCardsDue | undefined;
  // The vaults the backend knows, in the host's order.
  vaults: () => VaultCardsDue[];
  // Today's review day, as the backend names it.
  day: () => string;
  // A failure of the last count, "" when there is none.
  problem: () => string;
  // Counts everything again.
  refresh: () => void;
  // Starts the feed for one more user, and answers its stop.
  use: () => () => void;
}

export function createCountsFeed(api: Api): CountsFeed {
  const [counted, setCounted] = createStore<Record<string, VaultCardsDue>>({});
  const [listed, setListed] = createSignal<VaultCardsDue[]>([]);
  const [day, setDay] = createSignal("");
  const [problem, setProblem] = createSignal("");
  let users = 0;
  let running: AbortController | undefined;
  let again = false;
  let retry: ReturnType<typeof setTimeout> | undefined;

  const run = async () => {
    const controller = new AbortController();
    running = controller;
    again = false;
    try {
      for await (const event of api.watchCardsDue(controller.signal)) {
        if (event.day) setDay(event.day);
        if (event.counted) setCounted(event.counted.id, reconcile(event.counted));
        else if (event.vaults.length > 0 || !event.counted) setListed(event.vaults);
      }
      setProblem("");
    } catch (err) {
      if (controller.signal.aborted) return;
      setProblem(err instanceof Error ? err.message : String(err));
      later(controller);
      return;
    }
    if (running !== controller) return;
    running = undefined;
    // Asked again while it counted: what it sent may be older than the ask.
    if (again && users > 0) void run();
    // A vault still being indexed was not counted: its counts need a
    // stream of their own once the index has it.
    else if (users > 0 && Object.values(counted).some((v) => v.isIndexing)) later(controller);
  };

  // Counts again a second from now, unless something counted first.
  const later = (controller: AbortController) => {
    if (retry) clearTimeout(retry);
    retry = setTimeout(() => {
      retry = undefined;
      if (users > 0 && (running === undefined || running === controller)) {
        running = undefined;
        void run();
      }
    }, 1000);
  };

  const refresh = () => {
    if (users === 0) return;
    if (running) {
      again = true;
      return;
    }
    if (retry) {
      clearTimeout(retry);
      retry = undefined;
    }
    void run();
  };

  return {
    vault: (id) => counted[id],
    vaults: () => listed().map((v) => counted[v.id] ?? v),
    day,
    problem,
    refresh,
    use: () => {
      users += 1;
      if (users === 1) refresh();
      let stopped = false;
      return () => {
        if (stopped) return;
        stopped = true;
        users -= 1;
        if (users === 0) {
          running?.abort();
          running = undefined;
          if (retry) clearTimeout(retry);
          retry = undefined;
        }
      };
    },
  };
}
