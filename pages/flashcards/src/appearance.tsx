// The flashcards window's appearance palette: the themes the theme service
// lists (built in, then the user's and the plugins'), and light, dark or the
// system's mode, applied as the main window applies them.
import { createMemo } from "solid-js";
import { Palette, type Notices, type PaletteItem } from "@quorl/kit";
import { Mode, type Theme } from "@quorl/quorl";
import { createAppearance, type ThemeCalls } from "../../app/src/appearance";

const kModes: [Mode, string][] = [
  [Mode.SYSTEM, "System"],
  [Mode.LIGHT, "Light"],
  [Mode.DARK, "Dark"],
];

// The items of the palette: each theme under "Built-in" or "Custom" (a
// plugin's theme says which plugin gives it), then the three modes.
export function appearanceItems(
  themes: Theme[],
  applied: string,
  mode: Mode,
  pluginName: (id: string) => string,
  choose: (name: string) => void,
  setMode: (mode: Mode) => void,
): PaletteItem[] {
  const pinned = themes.find((t) => t.name === applied)?.isPinned ?? false;
  const out: PaletteItem[] = themes.map((t) => {
    const builtIn = !t.pluginId && t.name.startsWith("preset:");
    const from = t.pluginId ? pluginName(t.pluginId) : "";
    const notes = [t.name === applied ? "Current" : "Apply", t.isPinned ? "The theme sets light or dark itself" : "", from];
    return {
      id: `theme:${t.name}`,
      title: t.title || t.name,
      detail: notes.filter(Boolean).join(" · "),
      group: builtIn ? "Built-in" : "Custom",
      run: () => choose(t.name),
    };
  });
  for (const [value, title] of kModes) {
    out.push({
      id: `mode:${title.toLowerCase()}`,
      title,
      detail: pinned ? "The theme sets light or dark itself" : value === mode ? "Current" : "Apply",
      group: "Mode",
      run: () => setMode(value),
    });
  }
  return out;
}

export function createAppearancePalette(themes: ThemeCalls, notices: Notices, pluginName: (id: string) => string) {
  // Which call failed last, for the words of the notice; the service's own
  // text goes in its detail.
  let failed: "list" | "read" | "write" = "list";
  const mark = <T,>(call: "list" | "read" | "write", p: Promise<T>) =>
    p.catch((err) => {
      failed = call;
      throw err;
    });
  const calls: ThemeCalls = {
    listThemes: (req) => mark("list", themes.listThemes(req)),
    readTheme: (req) => mark("read", themes.readTheme(req)),
    writeAppearance: (req) => {
      failed = "write";
      return themes.writeAppearance(req);
    },
    watchThemes: (req, options) => themes.watchThemes(req, options),
  };
  const kWords = { list: "The themes could not be listed.", read: "The theme could not be read." };
  const look = createAppearance(calls, notices, (detail) =>
    notices.show({ id: "appearance", source: "appearance", kind: "error", text: failed === "write" ? detail : kWords[failed], detail }),
  );
  const items = createMemo(() =>
    appearanceItems(look.list(), look.applied(), look.mode(), pluginName, (name) => void look.choose(name), (mode) => void look.setMode(mode)),
  );
  return { load: look.load, items, served: look.served };
}

export function AppearancePalette(props: { open: boolean; items: PaletteItem[]; onClose: () => void }) {
  return <Palette open={props.open} items={props.items} onClose={props.onClose} placeholder="Choose a theme or mode" />;
}
