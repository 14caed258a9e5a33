// What the readers of vault files share: their registration with the page
// (the tab's place, the file's changes on disk), the commands other plugins
// place in a reader's toolbar ("Recognise text" on a scan, say), and the
// toolbar's quiet notice and the tab's error.
import { createComponent, For, Show, type JSX } from "solid-js";
import type { FrontendContext, SearchPlace } from "./kitfrontend";

// The slot of a reader's toolbar: the commands a manifest places there are
// offered over the file the reader shows, by their conditions.
export const kReaderToolbar = "reader.toolbar";

// Calls changed whenever the file may have changed on disk; answers its end.
export type Follow = (changed: () => void) => () => void;

// The tab a reader opens: the vault, the file and the place the tab kept.
export interface ReaderTab {
  vault: string;
  path: string;
  place: string;
}

// What the page lends a reader's tab: placeChanged tells it the tab's
// place moved; follow hears the file's changes on disk.
export interface ReaderHooks {
  placeChanged: () => void;
  follow: Follow;
}

// What every reader's tab state offers the page: the file it shows, its
// place as the tab keeps it, a search hit shown and its end.
export interface ReaderState {
  path: string;
  placeText: () => string;
  reveal: (at: SearchPlace) => void;
  close: () => void;
}

export interface ReaderOptions<S extends ReaderState> {
  // The reader's id as its manifest declares it.
  id: string;
  title: string;
  titleFor: (path: string) => string;
  open: (tab: ReaderTab, hooks: ReaderHooks) => S;
  // The reader's view; toolbar draws the commands placed in its toolbar.
  view: (props: { state: S; toolbar: () => JSX.Element }) => JSX.Element;
}

// Registers the reader with the page: its tabs keep their places, hear
// their files' changes and show the toolbar's placed commands.
export function registerReader<S extends ReaderState>(ctx: FrontendContext, options: ReaderOptions<S>) {
  const tabs = ctx.tabs as { placeChanged?: () => void } | undefined;
  ctx.readers.register({
    id: options.id,
    title: options.title,
    display: { pane: "main" },
    titleFor: options.titleFor,
    open: (tab: { id: string; vault?: string; path?: string; place?: string }) => {
      const path = tab.path ?? "";
      return options.open(
        { vault: tab.vault ?? "", path, place: tab.place ?? "" },
        {
          placeChanged: () => tabs?.placeChanged?.(),
          follow: (changed) => ctx.files?.onChange((change) => (change.reload || change.paths.includes(path)) && changed()) ?? (() => {}),
        },
      );
    },
    render: (state: S) => createComponent(options.view, { state, toolbar: () => createComponent(SlotCommands, { ctx, slot: kReaderToolbar, path: state.path }) }),
    place: (state: S) => state.placeText(),
    reveal: (state: S, at: SearchPlace) => state.reveal(at),
    destroy: (state: S) => state.close(),
  });
}

// The commands placed in the slot that the shown file's conditions allow,
// as toolbar buttons; nothing in a window that lends no slots.
export function SlotCommands(props: { ctx: FrontendContext; slot: string; path: string }): JSX.Element {
  const items = () => props.ctx.slotItems?.(props.slot, props.path) ?? [];
  return (
    <For each={items()}>
      {(item) => (
        <button class="whitespace-nowrap rounded px-2 hover:bg-black/10" data-testid="reader-command" data-plugin-command={item.id} onClick={() => item.run()}>
          {item.label}
        </button>
      )}
    </For>
  );
}

// What a reader says of itself quietly in its toolbar (the file changed
// under it, say).
export function ReaderNotice(props: { text: string; testId: string }): JSX.Element {
  return (
    <Show when={props.text}>
      <span class="q-muted truncate text-xs" role="status" data-testid={props.testId}>
        {props.text}
      </span>
    </Show>
  );
}

// Why the tab shows nothing (the file does not open, say).
export function ReaderError(props: { text: string; testId: string }): JSX.Element {
  return (
    <Show when={props.text}>
      <div class="m-3 rounded border q-line p-3 text-sm" role="alert" data-testid={props.testId}>
        {props.text}
      </div>
    </Show>
  );
}
