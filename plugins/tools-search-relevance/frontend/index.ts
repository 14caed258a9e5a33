// The search relevance front-end: its settings view of the vault's floor,
// which "Search relevance" in the palette shows.
import { createComponent } from "solid-js";
import { showSettingsView, type FrontendContext } from "@quorl/kit";
import { kService } from "./floors";
import { FloorsView } from "./view";

export function activate(ctx: FrontendContext) {
  ctx.settingsViews.register({
    id: "floors",
    title: "Search relevance",
    render: () => createComponent(FloorsView, { api: { call: (method: string, body: unknown) => ctx.api.call(kService, method, body) } }),
  });
  ctx.commands.register({ id: "relevance.show", title: "Search relevance", run: () => showSettingsView(ctx, "floors") });
}
