// The media viewer's front-end: the reader of the vault's sound and video
// files, which the main page opens for a file of an audio or video type.
import { registerReader, type FrontendContext } from "@quorl/kit";
import { apiOf } from "./api";
import { openPlayer, PlayerView, type PlayerState } from "./view";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  registerReader<PlayerState>(ctx, {
    id: "media",
    title: "Media",
    titleFor: (path) => path.slice(path.lastIndexOf("/") + 1),
    open: (tab, hooks) => openPlayer(api, tab, hooks),
    view: PlayerView,
  });
}
