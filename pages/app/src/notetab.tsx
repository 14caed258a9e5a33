// The built-in Markdown note tab, registered like a plugin's tab kind: a
// CodeMirror editor over ReadNote, written 1 s after typing stops with the
// read baseline, so a change made outside shows as a conflict and the typed
// text is kept.
import { createEffect, createMemo, createResource, createSignal, on, onCleanup, Show, useContext } from "solid-js";
import type { Compartment as CompartmentType, EditorView as EditorViewType } from "@quorl/codemirror";
import type { TabKind } from "@quorl/kit";
import { create, ErrorCode, errorText, ReadBaselineSchema, type FileStat } from "@quorl/quorl";
import { fontStack, kEditorDefaults, type EditorSettings } from "./editorsettings";
import { findBar } from "./findbar";
import { moveFile } from "./noteops";
import { headingsOf, noteName, wikiLinkAt, type WikiLink } from "./notetext";
import type { Gone, NoteState, SaveResult } from "./notestate";
import { PropertiesView, readRaw } from "./properties";
import type { Services } from "./services";
import { TabShown } from "./workspace";

// The editor modules load with the first note tab, not with the welcome page.
// Kept once loaded: every later editor is built at once, without waiting
// a turn for the import to answer again.
type Editor = typeof import("@quorl/codemirror");
let editorModule: Editor | undefined;
const loadEditor = async (): Promise<Editor> => (editorModule ??= await import("@quorl/codemirror"));

function settingsExtensions(cm: Editor, settings: EditorSettings) {
  const extensions = [
    cm.EditorView.theme({
      "&": { fontSize: `${settings.fontSize}px` },
      // The editor's own default is monospace; a note is written in the
      // interface's font (the theme's) unless the setting names another.
      ".cm-scroller": { fontFamily: "inherit" },
      ".cm-content, .cm-gutters": { fontFamily: fontStack(settings.fontFamily), lineHeight: String(settings.lineHeight) },
    }),
  ];
  if (settings.lineNumbers) extensions.push(cm.lineNumbers());
  if (settings.highlightActiveLine) extensions.push(cm.highlightActiveLine(), cm.highlightActiveLineGutter());
  if (settings.softWrap) extensions.push(cm.EditorView.lineWrapping);
  return extensions;
}

// A note the link picker offers: what it shows, and the link text (without
// the brackets) it writes.
export interface LinkSuggestion {
  label: string;
  detail: string;
  insert: string;
}

// What the note tab asks of the page around it.
export interface NoteHooks {
  // Ctrl+click or Ctrl+Enter on a wikilink of the note at from.
  follow: (from: string, link: WikiLink) => void;
  // The notes the picker offers for the words typed after "[[".
  suggest: (from: string, query: string) => Promise<LinkSuggestion[]>;
  // Makes a note of the title typed after "[[" (asking for its name) and
  // hands insert the link text to write once it exists.
  create: (from: string, title: string, insert: (link: string) => void) => void;
  // Closes the tab without writing it: the text of a note that is gone, discarded.
  discard?: (tabId: string) => void;
}

export const kNoHooks: NoteHooks = {
  follow: () => undefined,
  suggest: async () => [],
  create: () => undefined,
};

export const kSaveDelayMs = 1000;
// The largest note the window reads and writes (1,048,576 bytes), as the
// person reads it.
const kMostNoteText = "1 MiB";

// A read that found the frontmatter unreadable, which the tab shows itself.
class Unreadable extends Error {}
export function newNoteState(
  services: Services,
  opened: string,
  onProblem: (text: string) => void,
  settings: () => EditorSettings = () => kEditorDefaults,
  hooks: NoteHooks = kNoHooks,
  tabId = "",
): NoteState {
  const [dirty, setDirty] = createSignal(false);
  const [conflict, setConflict] = createSignal(false);
  const [gone, setGone] = createSignal<Gone>("");
  const [error, setError] = createSignal("");
  const [unreadable, setUnreadable] = createSignal("");
  const [hash, setHash] = createSignal("");
  const [path, setPath] = createSignal(opened);
  const [edits, setEdits] = createSignal(0);
  const [read_, setRead] = createSignal(false);
  // Settled once the note is read and its editor drawn.
  let drawn!: () => void;
  const ready = new Promise<void>((resolve) => (drawn = resolve));
  let loaded = false;
  let baseline: { prose: string; at?: FileStat } | undefined;
  let view: EditorViewType | undefined;
  let cm: Editor | undefined;
  let configured: CompartmentType | undefined;
  let disposed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let saving: Promise<SaveResult> | undefined;
  let loadedText = "";
  let replacing = false;
  // Where the trashed note lies in the trash, and whether it is being
  // brought back (the change that move makes is the tab's own).
  let inTrash = "";
  let restoring = false;

  const text = () => view?.state.doc.toString() ?? loadedText;

  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void save(), kSaveDelayMs);
  };

  const read = async () => {
    const reply = await services.note.readNote({ path: path() });
    if (reply.error === ErrorCode.UNREADABLE) {
      setUnreadable(reply.problem || "the frontmatter of this note cannot be read");
      throw new Unreadable();
    }
    setUnreadable("");
    if (reply.error === ErrorCode.TOO_LARGE) {
      throw new Error(
        `“${noteName(path())}” is larger than ${kMostNoteText}, the most a note tab opens. Open it in another editor, or split it into smaller notes.`,
      );
    }
    if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
      throw new Error(`cannot read ${path()}: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`);
    }
    return reply;
  };

  const replaceText = (body: string) => {
    loadedText = body;
    setEdits((n) => n + 1);
    if (!view) return;
    replacing = true;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: body } });
    replacing = false;
  };

  const load = async () => {
    try {
      const reply = await read();
      baseline = { prose: reply.body, at: reply.at };
      setHash(reply.at?.hash ?? "");
      replaceText(reply.body);
      setDirty(false);
      setConflict(false);
      setError("");
    } catch (err) {
      if (!(err instanceof Unreadable)) setError(errorText(err));
    }
    loaded = true;
    setRead(true);
    if (view) drawn();
  };

  const write = async (body: string): Promise<SaveResult> => {
    try {
      const reply = await services.note.writeNote({
        path: path(),
        body,
        baseline: baseline ? create(ReadBaselineSchema, { prose: baseline.prose, at: baseline.at }) : undefined,
      });
      if (reply.error === ErrorCode.CONFLICT || reply.error === ErrorCode.NOT_FOUND) {
        // A write against a file that is no longer there: the note is gone,
        // which the tab says instead of a change on disk.
        const now = await services.note.readNote({ path: path() }).catch(() => undefined);
        if (now?.error === ErrorCode.NOT_FOUND) markGone("removed");
        else setConflict(true);
        return "conflict";
      }
      if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
        onProblem(`${path()}: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`);
        return "failed";
      }
      baseline = { prose: body, at: reply.at };
      setHash(reply.at?.hash ?? "");
      setDirty(text() !== body);
      if (dirty()) schedule();
      return "written";
    } catch (err) {
      onProblem(`${path()}: ${errorText(err)}`);
      return "failed";
    }
  };

  // What was typed but not yet read from the editor's page (it reads its
  // changes on the next frame, or when a composition ends) goes into the
  // text first, so a save right after the last key has that key.
  const readTyped = () => {
    (view as unknown as { observer?: { forceFlush?: () => void } } | undefined)?.observer?.forceFlush?.();
  };

  // The file is gone: nothing is written by itself from now on (a write
  // would bring the note back unasked).
  const markGone = (why: Exclude<Gone, "">) => {
    if (timer) clearTimeout(timer);
    timer = undefined;
    setConflict(false);
    if (gone() !== "trash") setGone(why);
  };

  const save = async (): Promise<SaveResult> => {
    if (timer) clearTimeout(timer);
    timer = undefined;
    readTyped();
    if (saving) await saving;
    readTyped();
    if (!dirty()) return "nothing";
    if (conflict() || gone()) return "conflict";
    saving = write(text());
    try {
      return await saving;
    } finally {
      saving = undefined;
    }
  };

  // The tab's text written as the note anew, with no file beneath it.
  const writeAnew = async (): Promise<SaveResult> => {
    let reply;
    try {
      reply = await services.note.readNote({ path: path() });
    } catch (err) {
      onProblem(`${path()}: ${errorText(err)}`);
      return "failed";
    }
    if (reply.error !== ErrorCode.NOT_FOUND) {
      // Another file came at the path: its text and the typed one are in
      // conflict, as with any change made outside.
      setGone("");
      if (reply.at) baseline = { prose: reply.body, at: reply.at };
      setConflict(true);
      return "conflict";
    }
    // No baseline: the file is made anew with the tab's text.
    baseline = undefined;
    setGone("");
    setDirty(true);
    return save();
  };

  const state: NoteState = {
    get path() {
      return path();
    },
    discard: () => hooks.discard?.(tabId),
    moveTo: (next) => setPath(next),
    dirty,
    conflict: () => conflict() || (gone() !== "" && dirty()),
    gone,
    trashed: (at) => {
      inTrash = at ?? "";
      markGone("trash");
    },
    restore: async () => {
      readTyped();
      restoring = true;
      try {
        if (inTrash && (await moveFile(services, inTrash, path())).ok) {
          inTrash = "";
          const back = await services.note.readNote({ path: path() }).catch(() => undefined);
          if (back?.at && (back.error === undefined || back.error === ErrorCode.UNSPECIFIED)) {
            baseline = { prose: back.body, at: back.at };
            setHash(back.at.hash);
            setGone("");
            setDirty(text() !== back.body);
            return dirty() ? await save() : "written";
          }
        }
        return await writeAnew();
      } finally {
        restoring = false;
      }
    },
    error,
    read: read_,
    unreadable,
    baselineHash: hash,
    stat: () => baseline?.at,
    rebase: (at) => {
      if (!baseline) return;
      baseline = { prose: baseline.prose, at };
      setHash(at.hash);
    },
    text,
    edits,
    carry: () => {
      readTyped();
      if (!dirty()) return "";
      // The window the text goes to writes it; a write from here meanwhile
      // would show there as a change made outside.
      if (timer) clearTimeout(timer);
      timer = undefined;
      return JSON.stringify({ text: text(), hash: baseline?.at?.hash ?? "", conflict: conflict() });
    },
    adopt: async (carried) => {
      let kept: { text?: unknown; hash?: unknown; conflict?: unknown };
      try {
        kept = JSON.parse(carried);
      } catch {
        return;
      }
      if (typeof kept?.text !== "string") return;
      await first;
      if (!baseline || kept.text === text()) return;
      replaceText(kept.text);
      setDirty(true);
      const moved = typeof kept.hash === "string" && kept.hash !== (baseline.at?.hash ?? "");
      if (kept.conflict === true || moved) setConflict(true);
      else schedule();
    },
    reveal: async (heading) => {
      await ready;
      if (!view) return;
      const doc = view.state.doc;
      let line = typeof heading === "number" ? heading : -1;
      if (typeof heading === "string") {
        const want = heading.trim().toLowerCase();
        line = headingsOf(doc.toString()).find((h) => h.text.toLowerCase() === want)?.line ?? -1;
        if (line < 0) return;
      }
      if (line < 0 || line >= doc.lines) return;
      const at = doc.line(line + 1).from;
      view.dispatch({ selection: { anchor: at }, effects: cm!.EditorView.scrollIntoView(at, { y: "start" }) });
      view.focus();
    },
    save,
    drawn: () => ready,
    type: (typed) => {
      if (!view || !typed) return;
      view.dispatch(view.state.replaceSelection(typed));
      view.dispatch({ effects: cm!.EditorView.scrollIntoView(view.state.selection.main.head) });
    },
    focus: () => view?.focus(),
    find: () => {
      if (view && cm) cm.openSearchPanel(view);
    },
    reload: async () => {
      await load();
    },
    changedOutside: async () => {
      if (saving || restoring || !loaded) return;
      if (unreadable() || error()) return load();
      let reply;
      try {
        reply = await services.note.readNote({ path: path() });
      } catch {
        return;
      }
      if (reply.error === ErrorCode.UNREADABLE) return load();
      if (reply.error === ErrorCode.NOT_FOUND) return markGone("removed");
      if (gone() && reply.at && baseline) {
        // The note is back (restored from the trash, say): a tab without
        // unsaved text shows it again, one with text sees the conflict.
        setGone("");
        if (dirty()) return void setConflict(true);
        baseline = { prose: reply.body, at: reply.at };
        setHash(reply.at.hash);
        return replaceText(reply.body);
      }
      if (!reply.at || !baseline || saving || reply.at.hash === baseline.at?.hash) return;
      if (reply.body === baseline.prose) {
        // Only the frontmatter changed: the text stays, the next write starts from the new file.
        baseline = { prose: baseline.prose, at: reply.at };
        setHash(reply.at.hash);
        return;
      }
      if (dirty()) {
        setConflict(true);
        return;
      }
      baseline = { prose: reply.body, at: reply.at };
      setHash(reply.at.hash);
      replaceText(reply.body);
    },
    overwrite: async () => {
      // A note that is gone is written again at its path.
      if (gone()) return state.restore();
      // The typed text replaces the file as it now is.
      try {
        const reply = await read();
        baseline = { prose: reply.body, at: reply.at };
      } catch (err) {
        onProblem(errorText(err));
        return "failed";
      }
      setConflict(false);
      setDirty(true);
      return save();
    },
    applySettings: (next) => {
      if (view && cm && configured) view.dispatch({ effects: configured.reconfigure(settingsExtensions(cm, next)) });
    },
    mount: async (parent) => {
      cm = editorModule ?? (await loadEditor());
      if (disposed) return;
      configured = new cm.Compartment();
      // The wikilink at pos, followed; false when there is none.
      const follow = (doc: string, pos: number) => {
        const link = wikiLinkAt(doc, pos);
        if (!link) return false;
        hooks.follow(path(), link);
        return true;
      };
      view = new cm.EditorView({
        parent,
        doc: loadedText,
        extensions: [
          cm.minimalSetup,
          cm.markdown(),
          cm.syntaxHighlighting(cm.defaultHighlightStyle),
          cm.keymap.of([cm.indentWithTab]),
          findBar(cm),
          // Before the default keys, whose Mod-Enter makes a blank line.
          cm.Prec.high(cm.keymap.of([{ key: "Mod-Enter", run: (v) => follow(v.state.doc.toString(), v.state.selection.main.head) }])),
          cm.EditorView.domEventHandlers({
            mousedown: (event, v) => {
              if (!(event.ctrlKey || event.metaKey) || event.button !== 0) return false;
              const pos = v.posAtCoords({ x: event.clientX, y: event.clientY });
              if (pos === null || !follow(v.state.doc.toString(), pos)) return false;
              event.preventDefault();
              return true;
            },
          }),
          cm.autocompletion({ override: [linkCompletions(path, hooks)], icons: false }),
          configured.of(settingsExtensions(cm, settings())),
          cm.EditorView.updateListener.of((update) => {
            if (!update.docChanged || replacing) return;
            setDirty(true);
            setEdits((n) => n + 1);
            if (!conflict() && !gone()) schedule();
          }),
        ],
      });
      if (loaded) drawn();
    },
    dispose: () => {
      disposed = true;
      if (timer) clearTimeout(timer);
      view?.destroy();
      view = undefined;
    },
  };
  const first = load();
  return state;
}

// A note whose frontmatter does not parse: the parse error, and the file's
// text as it is, read through the window's asset route.
function Unreadable_(props: { state: NoteState }) {
  const [raw] = createResource(
    () => ({ path: props.state.path, why: props.state.unreadable() }),
    ({ path }) => readRaw(path),
  );
  return (
    <div class="flex min-h-0 flex-1 flex-col gap-2 px-5 py-3" data-testid="unreadable">
      <p role="alert" class="text-red-600" data-testid="unreadable-problem">
        {props.state.unreadable()}
      </p>
      <p class="q-muted text-sm">The note is shown as its file holds it; mend its frontmatter to edit it here.</p>
      <pre class="min-h-0 flex-1 overflow-auto rounded border q-line p-3 font-mono text-sm" data-testid="unreadable-source">
        {raw.error ? errorText(raw.error) : (raw() ?? "")}
      </pre>
    </div>
  );
}

// The link picker: "[[" and the words after it offer the notes whose names
// match; choosing one writes its link and the closing brackets, and the
// last offer makes a note of the words typed.
function linkCompletions(path: () => string, hooks: NoteHooks) {
  return async (context: import("@quorl/codemirror").CompletionContext) => {
    const typed = context.matchBefore(/\[\[[^\[\]|#\n]*/);
    if (!typed) return null;
    const query = typed.text.slice(2);
    const found = await hooks.suggest(path(), query);
    if (context.aborted) return null;
    const from = typed.from + 2;
    const write = (view: EditorViewType, link: string, start: number, end: number) => {
      const closed = view.state.sliceDoc(end, end + 2) === "]]" ? 2 : 0;
      const insert = `${link}]]`;
      view.dispatch({ changes: { from: start, to: end + closed, insert }, selection: { anchor: start + insert.length } });
    };
    const options: import("@quorl/codemirror").Completion[] = found.map((s) => ({
      label: s.label,
      detail: s.detail,
      apply: (view: EditorViewType, _c: unknown, start: number, end: number) => write(view, s.insert, start, end),
    }));
    const title = query.trim();
    if (title && !found.some((s) => s.insert.toLowerCase() === title.toLowerCase())) {
      options.push({
        label: `Create note “${title}”`,
        detail: "new",
        apply: (view: EditorViewType, _c: unknown, start: number, end: number) =>
          hooks.create(path(), title, (link) => write(view, link, start, Math.min(end, view.state.doc.length))),
      });
    }
    return { from, options, filter: false };
  };
}

export function NoteView(props: { state: NoteState; services: Services }) {
  let host: HTMLDivElement | undefined;
  // A tab behind another in its pane builds its editor and properties the
  // first time it is shown, and keeps them from then on.
  const shown = useContext(TabShown);
  const seen = createMemo<boolean>((was) => was || shown(), false);
  createEffect(
    on(seen, (s) => {
      if (!s || !host) return;
      const parent = host;
      // A note still being read is built a turn later, once the page has
      // sent its reads; there is nothing to show before.
      if (props.state.read()) void props.state.mount(parent);
      else setTimeout(() => void props.state.mount(parent), 0);
    }),
  );
  onCleanup(() => props.state.dispose());
  return (
    <section
      class="flex h-full flex-col"
      data-testid="note-tab"
      data-path={props.state.path}
      data-dirty={props.state.dirty() ? "yes" : "no"}
      data-baseline-hash={props.state.baselineHash()}
    >
      <Show when={props.state.error()}>
        <p role="alert" class="px-4 py-2 text-red-600">
          {props.state.error()}
        </p>
      </Show>
      <Show when={props.state.unreadable()}>
        <Unreadable_ state={props.state} />
      </Show>
      <Show when={seen() && props.state.baselineHash() && !props.state.unreadable() && !props.state.gone()}>
        <PropertiesView services={props.services} state={props.state} />
      </Show>
      <Show when={props.state.gone()}>
        <div role="alert" class="q-panel flex items-center gap-3 border-b q-line px-4 py-2" data-testid="note-gone" data-gone={props.state.gone()}>
          <span class="flex-1">
            {props.state.gone() === "trash" ? "This note went to the trash." : "This note is no longer in the vault: it was moved to the trash or deleted outside."}{" "}
            {props.state.dirty() ? "Your unsaved text is kept here until you save it as a note again or discard it." : "Its text is kept here until you close the tab."}
          </span>
          <button class="rounded border q-line px-2" onClick={() => void props.state.restore()}>
            Save as a note again
          </button>
          <button class="rounded border q-line px-2" onClick={() => props.state.discard()}>
            {props.state.dirty() ? "Discard" : "Close"}
          </button>
        </div>
      </Show>
      <Show when={props.state.conflict() && !props.state.gone()}>
        <div role="alert" class="q-panel flex items-center gap-3 border-b q-line px-4 py-2" data-testid="conflict">
          <span class="flex-1">This note changed on disk. Your text is kept here.</span>
          <button class="rounded border q-line px-2" onClick={() => void props.state.reload()}>
            Reload
          </button>
          <button class="rounded border q-line px-2" onClick={() => void props.state.overwrite()}>
            Overwrite
          </button>
        </div>
      </Show>
      <div class="min-h-0 flex-1 overflow-auto" classList={{ hidden: props.state.unreadable() !== "" }} ref={host} />
    </section>
  );
}

export function noteKind(
  services: Services,
  onProblem: (text: string) => void,
  settings: () => EditorSettings,
  hooks: NoteHooks = kNoHooks,
): TabKind<NoteState> {
  return {
    name: "markdown",
    title: "Note",
    display: { pane: "main", order: 0 },
    open: (tab) => newNoteState(services, tab.path ?? "", onProblem, settings, hooks, tab.id),
    render: (state) => <NoteView state={state} services={services} />,
    destroy: (state) => state.dispose(),
  };
}
