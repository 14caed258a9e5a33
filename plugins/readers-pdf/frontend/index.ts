// The PDF reader's front-end: the reader of the vault's PDFs, which the main
// page opens for a file of the PDF type, at the page a search hit names.
import { registerReader, type FrontendContext } from "@quorl/kit";
import { apiOf } from "./api";
import { openReader, ReaderView, type ReaderState } from "./view";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  registerReader<ReaderState>(ctx, {
    id: "pdf",
    title: "PDF",
    titleFor: (path) => path.slice(path.lastIndexOf("/") + 1),
    open: (tab, hooks) => openReader(api, tab, hooks),
    view: ReaderView,
  });
}
