// The index statistics front-end: a meter in the status bar that reads the
// backend's figures on a timer and opens a panel with all of them, from a
// click or from "Index statistics" in the palette (the meter may lie under
// the window's notices).
import { createComponent, createSignal, onCleanup } from "solid-js";
import type { FrontendContext } from "@quorl/kit";
import { createMeter, IndexMeter } from "./meter";
import { kService, readStats } from "./stats";

export function activate(ctx: FrontendContext) {
  const [open, setOpen] = createSignal(false);
  ctx.slots.register({
    slot: "statusBar",
    view: "index-meter",
    render: () => {
      const meter = createMeter({ read: async () => readStats(await ctx.api.call(kService, "GetStats", {})) });
      onCleanup(() => meter.stop());
      return createComponent(IndexMeter, { meter, open, setOpen });
    },
  });
  ctx.commands.register({ id: "indexStats.show", title: "Index statistics", run: () => void setOpen(true) });
}
