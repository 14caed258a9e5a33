// The built-in Markdown note tab, registered like a plugin's tab kind: a
// CodeMirror editor over ReadNote, written 1 s after typing stops with the
// read baseline, so a change made outside shows as a conflict and the typed
// text is kept.
import { createSignal, onCleanup, onMount, Show } from "solid-js";
import type { Compartment as CompartmentType, EditorView as EditorViewType } from "@quorl/codemirror";
import type { TabKind } from "@quorl/kit";
import { create, ErrorCode, errorText, ReadBaselineSchema, type FileStat } from "@quorl/quorl";
import { fontStack, kEditorDefaults, type EditorSettings } from "./editorsettings";
import type { Services } from "./services";

// The editor modules load with the first note tab, not with the welcome page.
const loadEditor = () => import("@quorl/codemirror");
type Editor = Awaited<ReturnType<typeof loadEditor>>;

function settingsExtensions(cm: Editor, settings: EditorSettings) {
  const extensions = [
    cm.EditorView.theme({
      "&": { fontSize: `${settings.fontSize}px` },
      ".cm-content, .cm-gutters": { fontFamily: fontStack(settings.fontFamily), lineHeight: String(settings.lineHeight) },
    }),
  ];
  if (settings.lineNumbers) extensions.push(cm.lineNumbers());
  if (settings.highlightActiveLine) extensions.push(cm.highlightActiveLine(), cm.highlightActiveLineGutter());
  if (settings.softWrap) extensions.push(cm.EditorView.lineWrapping);
  return extensions;
}

export const kSaveDelayMs = 1000;
export type SaveResult = "nothing" | "written" | "conflict" | "failed";

export interface NoteState {
  path: string;
  dirty: () => boolean;
  conflict: () => boolean;
  // Writes unsaved text now; "conflict" when the file changed outside.
  save: () => Promise<SaveResult>;
  reload: () => Promise<void>;
  overwrite: () => Promise<SaveResult>;
  text: () => string;
  mount: (parent: HTMLElement) => Promise<void>;
  applySettings: (settings: EditorSettings) => void;
  dispose: () => void;
  error: () => string;
  baselineHash: () => string;
}

export function newNoteState(
  services: Services,
  path: string,
  onProblem: (text: string) => void,
  settings: () => EditorSettings = () => kEditorDefaults,
): NoteState {
  const [dirty, setDirty] = createSignal(false);
  const [conflict, setConflict] = createSignal(false);
  const [error, setError] = createSignal("");
  const [hash, setHash] = createSignal("");
  let baseline: { prose: string; at?: FileStat } | undefined;
  let view: EditorViewType | undefined;
  let cm: Editor | undefined;
  let configured: CompartmentType | undefined;
  let disposed = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let saving: Promise<SaveResult> | undefined;
  let loadedText = "";
  let replacing = false;

  const text = () => view?.state.doc.toString() ?? loadedText;

  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void save(), kSaveDelayMs);
  };

  const read = async () => {
    const reply = await services.note.readNote({ path });
    if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
      throw new Error(`cannot read ${path}: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`);
    }
    return reply;
  };

  const replaceText = (body: string) => {
    loadedText = body;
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
    } catch (err) {
      setError(errorText(err));
    }
  };

  const write = async (body: string): Promise<SaveResult> => {
    try {
      const reply = await services.note.writeNote({
        path,
        body,
        baseline: baseline ? create(ReadBaselineSchema, { prose: baseline.prose, at: baseline.at }) : undefined,
      });
      if (reply.error === ErrorCode.CONFLICT) {
        setConflict(true);
        return "conflict";
      }
      if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
        onProblem(`${path}: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`);
        return "failed";
      }
      baseline = { prose: body, at: reply.at };
      setHash(reply.at?.hash ?? "");
      setDirty(text() !== body);
      if (dirty()) schedule();
      return "written";
    } catch (err) {
      onProblem(`${path}: ${errorText(err)}`);
      return "failed";
    }
  };

  const save = async (): Promise<SaveResult> => {
    if (timer) clearTimeout(timer);
    timer = undefined;
    if (saving) await saving;
    if (!dirty()) return "nothing";
    if (conflict()) return "conflict";
    saving = write(text());
    try {
      return await saving;
    } finally {
      saving = undefined;
    }
  };

  const state: NoteState = {
    path,
    dirty,
    conflict,
    error,
    baselineHash: hash,
    text,
    save,
    reload: async () => {
      await load();
    },
    overwrite: async () => {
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
      cm = await loadEditor();
      if (disposed) return;
      configured = new cm.Compartment();
      view = new cm.EditorView({
        parent,
        doc: loadedText,
        extensions: [
          cm.minimalSetup,
          cm.markdown(),
          cm.syntaxHighlighting(cm.defaultHighlightStyle),
          cm.keymap.of([cm.indentWithTab]),
          configured.of(settingsExtensions(cm, settings())),
          cm.EditorView.updateListener.of((update) => {
            if (!update.docChanged || replacing) return;
            setDirty(true);
            if (!conflict()) schedule();
          }),
        ],
      });
    },
    dispose: () => {
      disposed = true;
      if (timer) clearTimeout(timer);
      view?.destroy();
      view = undefined;
    },
  };
  void load();
  return state;
}

export function NoteView(props: { state: NoteState }) {
  let host: HTMLDivElement | undefined;
  onMount(() => host && void props.state.mount(host));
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
      <Show when={props.state.conflict()}>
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
      <div class="min-h-0 flex-1 overflow-auto" ref={host} />
    </section>
  );
}

export function noteKind(
  services: Services,
  onProblem: (text: string) => void,
  settings: () => EditorSettings,
): TabKind<NoteState> {
  return {
    name: "markdown",
    title: "Note",
    display: { pane: "main", order: 0 },
    open: (tab) => newNoteState(services, tab.path ?? "", onProblem, settings),
    render: (state) => <NoteView state={state} />,
    destroy: (state) => state.dispose(),
  };
}
