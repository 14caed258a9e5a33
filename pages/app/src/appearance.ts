// The window's look as the theme service keeps it: the theme, light or dark,
// and the interface and reading sizes. The window serves the page with three
// style elements already in its head ("mode", "theme", "sizes"), so the
// first paint has the chosen look; the page updates them in place, and
// makes them when they are missing, whenever the look changes here or in
// the settings file.
import { createEffect, createMemo, createSignal, onCleanup } from "solid-js";
import { keepStreaming, type Notices } from "@quorl/kit";
import { errorText, isUnimplemented, Mode, type Theme } from "@quorl/quorl";

export interface Look {
  mode: Mode;
  // The theme's stylesheet; empty for none.
  css: string;
  interfaceScale: number;
  textScale: number;
}

const kSchemes: Record<number, string> = { [Mode.LIGHT]: "light", [Mode.DARK]: "dark" };

// The text of each style element for a look; a scale of 0 or less is left out.
export function styleTexts(look: Look): { mode: string; theme: string; sizes: string } {
  const parts: string[] = [];
  if (look.interfaceScale > 0) parts.push(`--quorl-interface-scale: ${look.interfaceScale}`);
  if (look.textScale > 0) parts.push(`--quorl-text-scale: ${look.textScale}`);
  return {
    mode: `:root { color-scheme: ${kSchemes[look.mode] ?? "light dark"}; }`,
    theme: look.css,
    sizes: parts.length > 0 ? `:root { ${parts.join("; ")}; }` : "",
  };
}

// Puts the look into the head's style elements, in the order the window
// writes them, so a theme's rules come after the page's own.
export function applyLook(doc: Document, look: Look) {
  const texts = styleTexts(look);
  for (const name of ["mode", "theme", "sizes"] as const) {
    let el = doc.head.querySelector<HTMLStyleElement>(`style[data-appearance="${name}"]`);
    if (!el) {
      el = doc.createElement("style");
      el.dataset.appearance = name;
      doc.head.append(el);
    }
    if (el.textContent !== texts[name]) el.textContent = texts[name];
  }
}

// The theme list grouped by where each theme comes from, for the picker.
export function themeGroups(themes: Theme[]): { label: string; themes: Theme[] }[] {
  const groups: [string, (t: Theme) => boolean][] = [
    ["Built in", (t) => !t.pluginId && t.name.startsWith("preset:")],
    ["From plugins", (t) => t.name.startsWith("plugin:")],
    ["Your own", (t) => t.name.startsWith("mine:")],
  ];
  return groups.map(([label, test]) => ({ label, themes: themes.filter(test) })).filter((g) => g.themes.length > 0);
}

// What the page asks of the theme service.
export interface ThemeCalls {
  listThemes(req: object): Promise<{
    themes: Theme[];
    applied: string;
    mode: Mode;
    interfaceScale: number;
    textScale: number;
    interfaceScaleBounds?: { min: number; max: number };
    textScaleBounds?: { min: number; max: number };
  }>;
  readTheme(req: { name: string }): Promise<{ css: string }>;
  writeAppearance(req: { name: string; mode: Mode; interfaceScale?: number; textScale?: number }): Promise<{ error: string }>;
  watchThemes(req: object, options: { signal: AbortSignal }): AsyncIterable<{ names: string[] }>;
}

// Whether the applied theme comes from a file that can change (an own or a
// plugin theme); a built-in one never does.
export function fromFile(applied: string): boolean {
  return applied !== "" && !applied.startsWith("preset:");
}

// Made inside a component: it follows the theme files while it lives.
export function createAppearance(themes: ThemeCalls, notices: Notices, problem: (text: string) => void, doc: Document = document) {
  const [list, setList] = createSignal<Theme[]>([]);
  const [applied, setApplied] = createSignal("");
  // The theme in force as the service last answered it.
  const [answered, setAnswered] = createSignal("");
  const [mode, setMode] = createSignal<Mode>(Mode.SYSTEM);
  const [interfaceScale, setInterfaceScale] = createSignal(1);
  const [textScale, setTextScale] = createSignal(1);
  const [bounds, setBounds] = createSignal({ interface: { min: 0.8, max: 2 }, text: { min: 0.8, max: 1.75 } });
  const [served, setServed] = createSignal(true);
  const sheets = new Map<string, string>();
  // Each load is numbered: an answer older than the last one asked is dropped.
  let asked = 0;
  // The look last put into the page.
  let shown: Look | undefined;

  const sheet = async (name: string) => {
    const kept = sheets.get(name);
    if (kept !== undefined) return kept;
    const { css } = await themes.readTheme({ name });
    sheets.set(name, css);
    return css;
  };

  // Reads the look in force and applies it.
  const load = async () => {
    const ask = ++asked;
    try {
      const reply = await themes.listThemes({});
      const css = await sheet(reply.applied).catch((err) => {
        problem(errorText(err));
        return "";
      });
      if (ask !== asked) return;
      setList(reply.themes);
      setApplied(reply.applied);
      setAnswered(reply.applied);
      setMode(reply.mode);
      setInterfaceScale(reply.interfaceScale || 1);
      setTextScale(reply.textScale || 1);
      if (reply.interfaceScaleBounds && reply.textScaleBounds) {
        setBounds({ interface: { ...reply.interfaceScaleBounds }, text: { ...reply.textScaleBounds } });
      }
      shown = { mode: reply.mode, css, interfaceScale: reply.interfaceScale, textScale: reply.textScale };
      applyLook(doc, shown);
    } catch (err) {
      if (isUnimplemented(err)) setServed(false);
      else problem(errorText(err));
    }
  };

  const write = async (change: { name?: string; mode?: Mode; interfaceScale?: number; textScale?: number }) => {
    const name = change.name ?? applied();
    const next = change.mode ?? mode();
    // The change is drawn at once, without waiting for the service to take
    // it and answer the look: the load after the write (which drops the
    // answers of the loads before it) puts in what the service keeps.
    const css = await sheet(name).catch(() => undefined);
    if (shown && css !== undefined) {
      asked += 1;
      shown = { mode: next, css, interfaceScale: change.interfaceScale ?? shown.interfaceScale, textScale: change.textScale ?? shown.textScale };
      applyLook(doc, shown);
      setApplied(name);
      setMode(next);
    }
    try {
      const reply = await themes.writeAppearance({
        name,
        mode: next,
        interfaceScale: change.interfaceScale,
        textScale: change.textScale,
      });
      if (reply.error) problem(reply.error);
    } catch (err) {
      problem(errorText(err));
    }
    await load();
  };

  // Themes changed on disk or with the plugins: their sheets are read
  // again, and the look too when the applied one is among them.
  const changed = (names: string[]) => {
    for (const name of names) sheets.delete(name);
    void load();
  };

  // The theme files are followed only while the look comes from one: each
  // open stream holds one of the page's few connections to the window (see
  // sharedstreams.ts). The settings tab lists the themes anew when it opens.
  // It follows the service's answer, not a choice drawn before it: the
  // stream does not open in the frame that shows the choice.
  const following = createMemo(() => served() && fromFile(answered()));
  createEffect(() => {
    if (!following()) return;
    onCleanup(
      keepStreaming({
        notices,
        open: (signal) => themes.watchThemes({}, { signal }),
        onMessage: (reply) => {
          if (reply.names.length > 0) changed(reply.names);
        },
      }),
    );
  });

  return {
    list,
    applied,
    mode,
    interfaceScale,
    textScale,
    bounds,
    served,
    load,
    // The theme and the mode, leaving the sizes as they are.
    choose: (name: string, next: Mode = mode()) => write({ name, mode: next }),
    setMode: (next: Mode) => write({ mode: next }),
    // A size written here replaces the one given for this launch.
    setInterfaceScale: (scale: number) => write({ interfaceScale: scale }),
    setTextScale: (scale: number) => write({ textScale: scale }),
    changed,
  };
}
export type Appearance = ReturnType<typeof createAppearance>;
