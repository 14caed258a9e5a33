// The picture tab: a vault image shown whole, scaled to fit its tab, with
// the commands the plugins place in a reader's toolbar ("Recognise text" on
// a scan) beside it. A picture is no note: without this tab it opened in the
// note tab, which refused it.
import { createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import type { SlotItem, TabKind } from "@quorl/kit";
import { kReaderToolbar } from "@quorl/kit";

export const kPictureKind = "app.picture";

// The extensions the window shows as pictures (its file route serves them
// inline).
const kPictureExtensions = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif"]);

export function isPicture(path: string): boolean {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 && kPictureExtensions.has(name.slice(dot + 1).toLowerCase());
}

// The file's address on the window's own file route.
export function pictureUrl(path: string, version = 0): string {
  const url = `/assets/${path.split("/").map(encodeURIComponent).join("/")}`;
  return version > 0 ? `${url}?v=${version}` : url;
}

export interface PictureHooks {
  // The commands placed in a slot over the file, whose conditions allow it.
  slotItems: (slot: string, path: string) => SlotItem[];
  // Hears the vault's file changes; answers its end.
  onChange: (listener: (change: { paths: string[]; reload: boolean }) => void) => () => void;
}

interface PictureState {
  path: () => string;
  version: () => number;
  moveTo: (path: string) => void;
}

function PictureView(props: { state: PictureState; hooks: PictureHooks }): JSX.Element {
  const [failed, setFailed] = createSignal(false);
  const items = () => props.hooks.slotItems(kReaderToolbar, props.state.path());
  const name = () => props.state.path().slice(props.state.path().lastIndexOf("/") + 1);
  return (
    <div class="flex h-full min-h-0 w-full flex-col" data-testid="picture-tab" data-path={props.state.path()}>
      <div class="flex items-center gap-2 border-b q-line px-3 py-1 text-sm">
        <span class="q-muted truncate">{name()}</span>
        <div class="ml-auto flex items-center gap-2">
          <For each={items()}>
            {(item) => (
              <button class="whitespace-nowrap rounded px-2 hover:bg-black/10" data-testid="reader-command" data-plugin-command={item.id} onClick={() => item.run()}>
                {item.label}
              </button>
            )}
          </For>
        </div>
      </div>
      <Show
        when={!failed()}
        fallback={
          <div class="m-3 rounded border q-line p-3 text-sm" role="alert" data-testid="picture-error">
            This picture cannot be shown: the window cannot read or decode it.
          </div>
        }
      >
        <div class="flex min-h-0 flex-1 items-center justify-center overflow-hidden bg-black/5 p-2">
          <img
            class="max-h-full max-w-full object-contain"
            src={pictureUrl(props.state.path(), props.state.version())}
            alt={name()}
            data-testid="picture"
            onLoad={() => setFailed(false)}
            onError={() => setFailed(true)}
          />
        </div>
      </Show>
    </div>
  );
}

export function pictureKind(hooks: PictureHooks): TabKind<PictureState> {
  return {
    name: kPictureKind,
    title: "Picture",
    display: { pane: "main", order: 100 },
    titleFor: (path) => path.slice(path.lastIndexOf("/") + 1),
    open: (tab) => {
      const [path, setPath] = createSignal(tab.path ?? "");
      const [version, setVersion] = createSignal(0);
      // A picture changed on disk is read again.
      const stop = hooks.onChange((change) => {
        if (change.reload || change.paths.includes(path())) setVersion((v) => v + 1);
      });
      onCleanup(stop);
      return { path, version, moveTo: setPath };
    },
    render: (state) => <PictureView state={state} hooks={hooks} />,
  };
}
