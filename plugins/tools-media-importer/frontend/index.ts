// The importer's front-end: "Import link…" in the palette, and a web
// address dropped or pasted on the window, make a link note through the
// importer and open the import's tab, which follows the fetch and then shows
// the text the importer extracted.
import { createComponent } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { droppedAddress } from "./address";
import { apiOf } from "./api";
import { ImportView, openImport, type ImportState, kKind } from "./view";

export function activate(ctx: FrontendContext) {
  const api = apiOf(ctx);
  const tabs = ctx.tabs as { open?: (kind: string, path?: string) => void } | undefined;
  const opened = (path: string) => tabs?.open?.(kKind, path);
  ctx.tabKinds.register({
    name: kKind,
    title: "Import link",
    display: { pane: "main", order: 90 },
    titleFor: (path: string) => (path ? `Link: ${path.slice(path.lastIndexOf("/") + 1).replace(/\.md$/i, "")}` : "Import link"),
    // The address form's tab gives way to the tab of the note it made.
    open: (tab: { id: string; path?: string }) =>
      openImport(api, tab.path ?? "", (path) => {
        opened(path);
        if (!tab.path) ctx.tabKinds.closeTab(tab.id);
      }),
    render: (state: ImportState) => createComponent(ImportView, { state }),
    destroy: (state: ImportState) => state.close(),
  });
  // Takes the place of the backend's listing, which has no way to ask for
  // the address.
  ctx.commands.register({ id: "link.import", title: "Import link…", run: () => tabs?.open?.(kKind, "") });
  ctx.dropHandlers.register({
    types: ["text/uri-list", "text/plain"],
    drop: async (data: DataTransfer) => {
      // Read at once: the data is readable only while the event is handled.
      const address = droppedAddress(data);
      if (!address) return;
      const imported = await api.importAddress(address);
      if ("path" in imported) opened(imported.path);
      else if ("failed" in imported) throw new Error(`could not import ${imported.failed}`);
      else throw new Error(`${imported.refused} is not a web address the importer takes`);
    },
  });
}
