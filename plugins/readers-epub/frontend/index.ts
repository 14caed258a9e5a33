// The EPUB reader's front-end: the reader of the vault's books, which the
// main page opens for a file of the book type.
import { registerReader, type FrontendContext } from "@quorl/kit";
import { apiOf } from "./api";
import { openReader, ReaderView, type ReaderState } from "./view";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  registerReader<ReaderState>(ctx, {
    id: "epub",
    title: "Book",
    titleFor: (path) => path.slice(path.lastIndexOf("/") + 1).replace(/\.epub$/i, ""),
    open: (tab, hooks) => openReader(api, tab, hooks),
    view: ReaderView,
  });
}
