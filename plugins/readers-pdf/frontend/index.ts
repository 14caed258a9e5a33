// The PDF reader's front-end: the reader of the vault's PDFs, which the main
// page opens for a file of the PDF type, at the page a search hit names.
import { createComponent } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { apiOf } from "./api";
import { openReader, ReaderView, type HitPlace, type ReaderState } from "./view";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  const tabs = ctx.tabs as { placeChanged?: () => void } | undefined;
  ctx.readers.register({
    id: "pdf",
    title: "PDF",
    display: { pane: "main" },
    titleFor: (path: string) => path.slice(path.lastIndexOf("/") + 1),
    open: (tab: { id: string; vault?: string; path?: string; place?: string }) =>
      openReader(
        api,
        { vault: tab.vault ?? "", path: tab.path ?? "", place: tab.place ?? "" },
        () => tabs?.placeChanged?.(),
        (changed) => ctx.files?.onChange((change) => (change.reload || change.paths.includes(tab.path ?? "")) && changed()) ?? (() => {}),
      ),
    render: (state: ReaderState) => createComponent(ReaderView, { state }),
    place: (state: ReaderState) => state.placeText(),
    reveal: (state: ReaderState, at: HitPlace) => state.reveal(at),
    destroy: (state: ReaderState) => state.close(),
  });
}
