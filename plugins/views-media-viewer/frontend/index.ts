// The media viewer's front-end: the reader of the vault's sound and video
// files, which the main page opens for a file of an audio or video type.
import { createComponent } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { apiOf } from "./api";
import { openPlayer, PlayerView, type PlayerState } from "./view";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  const tabs = ctx.tabs as { placeChanged?: () => void } | undefined;
  ctx.readers.register({
    id: "media",
    title: "Media",
    display: { pane: "main" },
    titleFor: (path: string) => path.slice(path.lastIndexOf("/") + 1),
    open: (tab: { id: string; vault?: string; path?: string; place?: string }) =>
      openPlayer(api, { vault: tab.vault ?? "", path: tab.path ?? "", place: tab.place ?? "" }, () => tabs?.placeChanged?.()),
    render: (state: PlayerState) => createComponent(PlayerView, { state }),
    place: (state: PlayerState) => state.placeText(),
    reveal: (state: PlayerState, at: { selector: string }) => state.reveal(at),
    destroy: (state: PlayerState) => state.close(),
  });
}
