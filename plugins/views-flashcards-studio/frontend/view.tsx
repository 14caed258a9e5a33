// The flashcards tab: the deck list, a deck's review and the statistics of
// one vault, and the one-line summary of a vault that the flashcards
// window's chooser shows beside each vault.
import { createSignal, Match, onCleanup, Show, Switch } from "solid-js";
import type { Api } from "./api";
import { DeckCards } from "./cards";
import { DeckList, DeckPicker } from "./decks";
import type { CountsFeed } from "./feed";
import { kDue, kNew } from "./look";
import { Review } from "./review";
import { CardModels } from "./models";
import { Presets } from "./presets";
import { Statistics } from "./stats";

export type Screen =
  | { kind: "decks" }
  | { kind: "pick" }
  | { kind: "review"; deck: string }
  | { kind: "deck"; deck: string }
  | { kind: "statistics" }
  | { kind: "presets" }
  | { kind: "models" };

// The tab's path names the screen it opens on: "review" the deck picker.
export const kPickPath = "review";
// Where "Review deck…" says it ran again: a picker tab it brings forward,
// whatever screen it went on to, shows its picker again.
export const kPickChannel = "flashcards.review";

export interface TabState {
  vault: string;
  screen: () => Screen;
  go: (screen: Screen) => void;
  // Counts up at each reload the backend announces.
  reloads: () => number;
}

// Made inside the tab's scope: the streams it opens end with the tab.
export function openTab(api: Api, feed: CountsFeed, vault: string, path = ""): TabState {
  const [screen, go] = createSignal<Screen>(path === kPickPath ? { kind: "pick" } : { kind: "decks" });
  if (path === kPickPath) {
    const picks = new BroadcastChannel(kPickChannel);
    picks.onmessage = () => go({ kind: "pick" });
    onCleanup(() => picks.close());
  }
  const [reloads, setReloads] = createSignal(0);
  onCleanup(feed.use());
  // The backend says when decks may have changed on disk (an edit from
  // outside, a move); the counts and an open review are read again then.
  const controller = new AbortController();
  onCleanup(() => controller.abort());
  void (async () => {
    while (!controller.signal.aborted) {
      try {
        for await (const event of api.watchReloads(controller.signal)) {
          if (!event.reload) continue;
          feed.refresh();
          setReloads((n) => n + 1);
        }
      } catch {
        // Opened again below, as when the stream ends.
      }
      if (controller.signal.aborted) return;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
  })();
  return { vault, screen, go, reloads };
}

export function FlashcardsTab(props: { api: Api; feed: CountsFeed; state: TabState }) {
  // The tab's vault, or the first the backend counts when the page named none.
  const vaultId = () => props.state.vault || props.feed.vaults()[0]?.id || "";
  const counts = () => props.feed.vault(vaultId());
  return (
    <div class="h-full overflow-auto" data-testid="flashcards">
      <Switch>
        <Match when={props.state.screen().kind === "review" && (props.state.screen() as { deck: string }).deck} keyed>
          {(deck) => (
            <Review
              api={props.api}
              feed={props.feed}
              vault={props.state.vault}
              counts={counts}
              deck={deck}
              reloads={props.state.reloads}
              back={() => props.state.go({ kind: "decks" })}
            />
          )}
        </Match>
        <Match when={props.state.screen().kind === "deck" && (props.state.screen() as { deck: string }).deck} keyed>
          {(deck) => <DeckCards api={props.api} feed={props.feed} vault={props.state.vault} deck={deck} back={() => props.state.go({ kind: "decks" })} />}
        </Match>
        <Match when={props.state.screen().kind === "pick"}>
          <DeckPicker counts={counts} review={(deck) => props.state.go({ kind: "review", deck })} cancel={() => props.state.go({ kind: "decks" })} />
        </Match>
        <Match when={props.state.screen().kind === "statistics"}>
          <Statistics api={props.api} feed={props.feed} vault={props.state.vault} back={() => props.state.go({ kind: "decks" })} />
        </Match>
        <Match when={props.state.screen().kind === "presets"}>
          <Presets api={props.api} feed={props.feed} vault={vaultId()} back={() => props.state.go({ kind: "decks" })} />
        </Match>
        <Match when={props.state.screen().kind === "models"}>
          <CardModels api={props.api} back={() => props.state.go({ kind: "decks" })} />
        </Match>
        <Match when={true}>
          <DeckList
            api={props.api}
            feed={props.feed}
            counts={counts}
            review={(deck) => props.state.go({ kind: "review", deck })}
            go={props.state.go}
          />
        </Match>
      </Switch>
    </div>
  );
}

export function VaultSummary(props: { feed: CountsFeed; vault: string }) {
  onCleanup(props.feed.use());
  const counts = () => props.feed.vault(props.vault);
  return (
    <span class="q-muted shrink-0 text-xs tabular-nums" data-testid="vault-summary">
      <Show when={counts()} fallback="…">
        {(c) => (
          <Show when={!c().isIndexing && !c().unread} fallback={c().isIndexing ? "indexing…" : "not counted"}>
            <span class={c().due > 0 ? kDue : ""}>{c().due} due</span> · <span class={c().new > 0 ? kNew : ""}>{c().new} new</span>
          </Show>
        )}
      </Show>
    </span>
  );
}
