// The search relevance front-end: its settings view of the vault's floor.
import { createComponent } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { kService } from "./floors";
import { FloorsView } from "./view";

export function activate(ctx: FrontendContext) {
  ctx.settingsViews.register({
    id: "floors",
    title: "Search relevance",
    render: () => createComponent(FloorsView, { api: { call: (method: string, body: unknown) => ctx.api.call(kService, method, body) } }),
  });
}
