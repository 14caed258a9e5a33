// The update check's front-end: it tells the backend the running program
// (version, build, platform) and shows, quietly in the status bar, when a
// newer release is out; the plugin's settings view says what the last check
// found, "unreachable" included, and checks again on request. Nothing here
// raises an error notice: a feed that cannot be read is a state, not a fault.
// "Check for updates" in the palette checks again and shows that view.
import { createComponent } from "solid-js";
import { showSettingsView, type FrontendContext } from "@quorl/kit";
import { clientOf, SettingsService } from "@quorl/quorl";
import { createUpdates, type Program } from "./model";
import { SettingsView, StatusNotice } from "./view";

export const kService = "qx.quorl.tools.updater";

export function activate(ctx: FrontendContext) {
  const program = ctx.program as (() => Promise<Program | undefined>) | undefined;
  const updates = createUpdates({
    program: async () => (await program?.()) ?? undefined,
    check: (app) => ctx.api.call(kService, "Check", { app }),
    status: () => ctx.api.call(kService, "GetStatus", {}),
  });
  ctx.slots.register({ slot: "statusBar.right", view: "update", render: () => createComponent(StatusNotice, { updates }) });
  ctx.settingsViews.register({ id: "status", title: "Update check", render: () => createComponent(SettingsView, { updates }) });
  ctx.commands.register({
    id: "updater.check",
    title: "Check for updates",
    run: () => {
      void updates.check();
      showSettingsView(ctx, "status");
    },
  });
  void updates.check();
  // A changed channel or feed reads the feed again: the backend forgot its
  // last answer with the settings it was given. The window may tell of the
  // change before the backend has the new settings; the settings view asks
  // again when it is shown.
  void followSettings(ctx.id, () => void updates.check());
}

async function followSettings(pluginId: string, changed: () => void) {
  const settings = clientOf(SettingsService, `plugin:${pluginId}`);
  try {
    for await (const reply of settings.watchSettings({})) {
      if (reply.changed.some((s) => s.at[0] === pluginId)) changed();
    }
  } catch {
    // A window without the stream, or one that lost it: "Check now" in the
    // settings view still asks.
  }
}
