// The chat with the built-in assistant, as a side panel and as a tab over
// one shared set of conversations. A question runs as an agent task of the
// assistant's connection through the window's connection-call service, on
// the assistant's behalf: the host picks the row, holds the keys, and
// streams the task's frames back, which are painted as they come. The
// model picker lists the assistant's own model choices (every model of
// every connection it may talk to). A tool's proposed note edit shows as a
// diff that the user accepts (written over the note as read, conflict
// checked) or rejects.
import { createEffect, createMemo, createSignal, For, onCleanup, onMount, Show, type JSX } from "solid-js";
import { createStore, produce, unwrap } from "solid-js/store";
import { MountedView, type FrontendHost, type TabKind } from "@quorl/kit";
import {
  CallErrorCode,
  clientOf,
  ConnectionCallService,
  create,
  errorText,
  ErrorCode,
  isUnimplemented,
  newId,
  Priority,
  ProviderConnectionService,
  ReadBaselineSchema,
} from "@quorl/quorl";
import { decodeTaskDone, decodeTaskFrame, encodeTaskRequest, ToolStatus, type ContextNote, type Frame } from "./agentframes";
import {
  applyDiffToProse,
  applyFrame,
  DiffConflict,
  diffLines,
  endedOf,
  proseStart,
  kFailureWords,
  loadConversations,
  proposedTextOf,
  readPreview,
  saveConversations,
  splitLines,
  storageKeyOf,
  titleOf,
  type Conversation,
  type EditPreview,
  type Failure,
  type ToolEntry,
  type Turn,
} from "./chatmodel";
import { markdownView } from "./chatmarkdown";
import { refusalText } from "./connections";
import { readRaw } from "./properties";
import { kButton, kField, kPrimary } from "./dialogs";
import type { Services } from "./services";

// The assistant's plugin: the page asks on its behalf, so the host uses the
// rows and the model choices that plugin is given.
export const kAssistantPlugin = "qx.quorl.agents.quorl";
const kTaskOperation = "acp.task";
const kModelsOperation = "llm.models";
// What a model connection serves, which the assistant talks to, and the
// assistant's setting that lists the ones it may.
const kChatOperation = "llm.chat";
const kChatConnectionsKey = "chatConnections";

const calls = clientOf(ConnectionCallService, "chat");
const connectionList = clientOf(ProviderConnectionService, "chat");

// A model connection the assistant could talk to.
export interface ModelConnection {
  id: string;
  name: string;
}

// The connection id as a model choice of the assistant begins with it:
// "%" and "|" escaped, then a "|".
export function choicePrefixOf(connectionId: string): string {
  return `${connectionId.replace(/%/g, "%25").replace(/\|/g, "%7C")}|`;
}

// The model connections to offer when the assistant has no model to talk
// to: those of every type that serves model chats, the assistant's own type
// aside; and that type, which the assistant's connection is made of.
export function assistantSetupOf(
  types: { typeId: string; pluginId: string; operations: string[]; isAvailable: boolean }[],
  present: { id: string; name: string; typeId: string }[],
): { assistantType: string; offers: ModelConnection[] } {
  const own = types.find((t) => t.pluginId === kAssistantPlugin && t.isAvailable && t.operations.includes(kTaskOperation));
  const chats = new Set(types.filter((t) => t.pluginId !== kAssistantPlugin && t.isAvailable && t.operations.includes(kChatOperation)).map((t) => t.typeId));
  return { assistantType: own?.typeId ?? "", offers: present.filter((c) => chats.has(c.typeId)).map((c) => ({ id: c.id, name: c.name })) };
}
const kSmall = `${kButton} whitespace-nowrap px-2 text-xs disabled:opacity-50`;

export interface ModelChoice {
  connectionId: string;
  connectionName: string;
  field: string;
  value: string;
  title: string;
}

export interface ChatHooks {
  services: Services;
  vault: () => string;
  // The note the active tab shows, if any.
  activeNote: () => { path: string; title: string } | undefined;
  openConnections: () => void;
  openNote: (path: string) => void;
  // The plugin front-ends, whose "conversation" view is shown with the
  // conversation; a view that fails is handed to viewFailed.
  frontends?: () => FrontendHost;
  viewFailed?: (pluginId: string, err: unknown) => void;
}

const kCodes: Record<number, string> = {
  [CallErrorCode.NO_CONNECTION]: "no_connection",
  [CallErrorCode.ALL_FAILED]: "all_failed",
  [CallErrorCode.STOPPED]: "stopped",
};

export function createChat(hooks: ChatHooks) {
  const [state, setState] = createStore<{ conversations: Conversation[] }>({ conversations: [] });
  const [currentId, setCurrentId] = createSignal("");
  const [models, setModels] = createSignal<ModelChoice[]>([]);
  const [modelsProblem, setModelsProblem] = createSignal("");
  const [modelsLoaded, setModelsLoaded] = createSignal(false);
  const [chosen, setChosen] = createSignal("");
  const [attached, setAttached] = createSignal<ContextNote[]>([]);
  const [running, setRunning] = createSignal<AbortController | undefined>();
  // Without a connection of its own, or one to talk to, the assistant has no
  // model: the model connections there are offered instead, and one choice
  // sets it up.
  const [offers, setOffers] = createSignal<ModelConnection[]>([]);
  const [assistantType, setAssistantType] = createSignal("");
  const [hasRow, setHasRow] = createSignal(false);
  const [settingUp, setSettingUp] = createSignal(false);
  const [setupProblem, setSetupProblem] = createSignal("");
  let loadedVault: string | undefined;

  // The vault's kept conversations, read once it is shown; a turn a reload
  // cut off says so.
  createEffect(() => {
    const vault = hooks.vault();
    if (vault === loadedVault) return;
    loadedVault = vault;
    const list = vault ? loadConversations(vault) : [];
    for (const c of list) for (const t of c.turns) if (!t.ended && !t.failure) t.ended = "interrupted";
    setState("conversations", list);
    setCurrentId([...list].sort((a, b) => b.updatedAt - a.updatedAt)[0]?.id ?? "");
  });
  // Another window of the vault kept its conversations: take them, unless
  // an answer is coming in here, whose end writes this window's.
  const onStorage = (event: StorageEvent) => {
    const vault = hooks.vault();
    if (!vault || running() || event.key !== storageKeyOf(vault)) return;
    setState("conversations", loadConversations(vault));
  };
  window.addEventListener("storage", onStorage);
  onCleanup(() => window.removeEventListener("storage", onStorage));
  const persist = () => {
    const vault = hooks.vault();
    if (vault) saveConversations(vault, unwrap(state.conversations));
  };
  const current = () => state.conversations.find((c) => c.id === currentId());

  const modelKey = (m: ModelChoice) => JSON.stringify([m.connectionId, m.field, m.value]);

  // The assistant's rows and the models each offers.
  const loadModels = async () => {
    setModelsProblem("");
    try {
      const reply = await calls.listRows({ pluginId: kAssistantPlugin, operation: kTaskOperation });
      setHasRow(reply.rows.length > 0);
      const out: ModelChoice[] = [];
      for (const row of reply.rows) {
        const field = row.fields.find((f) => f.optionsFrom === kModelsOperation);
        if (!field) continue;
        try {
          const options = await calls.listRowOptions({
            pluginId: kAssistantPlugin,
            operation: kTaskOperation,
            connectionId: row.connectionId,
            field: field.key,
            options: {},
          });
          for (const o of options.options) {
            out.push({ connectionId: row.connectionId, connectionName: row.connectionName, field: field.key, value: o.value, title: o.title || o.value });
          }
        } catch (err) {
          setModelsProblem(`${row.connectionName}: ${errorText(err)}`);
        }
      }
      setModels(out);
      if (out.length === 0) await loadOffers();
      else setOffers([]);
      if (!out.some((m) => modelKey(m) === chosen())) {
        const kept = current()?.model;
        setChosen(out.find((m) => modelKey(m) === kept) ? (kept as string) : out[0] ? modelKey(out[0]) : "");
      }
    } catch (err) {
      setModels([]);
      if (!isUnimplemented(err)) setModelsProblem(errorText(err));
    }
    setModelsLoaded(true);
  };

  const loadOffers = async () => {
    try {
      const [types, present] = await Promise.all([connectionList.listProviderConnectionTypes({}), connectionList.listProviderConnections({})]);
      const setup = assistantSetupOf(types.types, present.connections);
      setAssistantType(setup.assistantType);
      setOffers(setup.offers);
    } catch {
      setOffers([]);
    }
  };

  // Puts the chosen model connection among those the assistant talks to,
  // makes the assistant's own connection when it has none, and picks the
  // first model of the chosen one.
  const useConnection = async (offer: ModelConnection) => {
    if (settingUp() || !(hasRow() || assistantType())) return;
    setSettingUp(true);
    setSetupProblem("");
    try {
      const settings = await hooks.services.settings.getSettings({});
      const kept = settings.plugins.find((p) => p.id === kAssistantPlugin)?.settings.find((s) => s.key === kChatConnectionsKey);
      let rows: unknown = [];
      try {
        rows = JSON.parse(kept?.valueJson || "[]");
      } catch {
        rows = [];
      }
      const list = Array.isArray(rows) ? rows : [];
      if (!list.some((r) => (r as { connection?: unknown } | null)?.connection === offer.id)) {
        await hooks.services.settings.writeSettings({
          settings: [{ at: [kAssistantPlugin, kChatConnectionsKey], value: JSON.stringify([...list, { connection: offer.id }]) }],
        });
      }
      if (!hasRow()) {
        const reply = await connectionList.createProviderConnection({ typeId: assistantType(), name: "Assistant", fields: {}, secrets: {} });
        if (reply.error) {
          setSetupProblem(refusalText(reply.error, reply.detail));
          return;
        }
      }
      await loadModels();
      const first = models().find((m) => m.value.startsWith(choicePrefixOf(offer.id)));
      if (first) setChosen(modelKey(first));
    } catch (err) {
      setSetupProblem(errorText(err));
    } finally {
      setSettingUp(false);
    }
  };

  const newConversation = () => setCurrentId("");

  const readNoteText = async (path: string) => {
    const reply = await hooks.services.note.readNote({ path });
    if (reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
      throw new Error(`cannot read ${path}: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`);
    }
    return reply.body;
  };

  const [attachProblem, setAttachProblem] = createSignal("");
  const attachNote = async () => {
    const note = hooks.activeNote();
    if (!note) return;
    try {
      const text = await readNoteText(note.path);
      setAttached((list) => [...list.filter((n) => n.path !== note.path || n.title !== note.title), { path: note.path, title: note.title, text }]);
      setAttachProblem("");
    } catch (err) {
      setAttachProblem(errorText(err));
    }
  };
  const attachSelection = () => {
    const note = hooks.activeNote();
    const text = document.getSelection()?.toString() ?? "";
    if (!text.trim()) {
      setAttachProblem("Select some text of the note first.");
      return;
    }
    setAttachProblem("");
    const title = `Selection of ${note?.title ?? "the page"}`;
    setAttached((list) => [...list, { path: note?.path ?? "", title, text }]);
  };
  const detach = (index: number) => setAttached((list) => list.filter((_, i) => i !== index));

  // Changes the turn at index of conversation id.
  const changeTurn = (id: string, index: number, change: (turn: Turn) => void) =>
    setState(
      produce((s) => {
        const c = s.conversations.find((x) => x.id === id);
        if (c?.turns[index]) change(c.turns[index]);
      }),
    );

  const ask = async (prompt: string) => {
    const text = prompt.trim();
    if (!text || running()) return;
    const model = models().find((m) => modelKey(m) === chosen());
    let id = currentId();
    if (!current()) {
      id = newId();
      setState(produce((s) => s.conversations.push({ id, title: titleOf(text), model: chosen(), turns: [], updatedAt: Date.now() })));
      setCurrentId(id);
    }
    const notes = attached();
    setAttached([]);
    let index = 0;
    setState(
      produce((s) => {
        const c = s.conversations.find((x) => x.id === id)!;
        c.turns.push({ prompt: text, attached: notes.map((n) => n.title), parts: [] });
        c.model = chosen();
        c.updatedAt = Date.now();
        index = c.turns.length - 1;
      }),
    );
    persist();
    const controller = new AbortController();
    setRunning(controller);
    const active = hooks.activeNote();
    const payload = encodeTaskRequest({
      prompt: text,
      contextNotes: notes,
      conversation: id,
      toolContext: active ? { focus: active.path } : {},
      vaultId: hooks.vault(),
    });
    let ended = false;
    // A frame is painted at once when none came since the last frame the
    // screen drew; those that come faster are taken together once a frame,
    // so that a quick stream does not redraw the answer for every piece.
    let held: Frame[] = [];
    let drawing = false;
    const takeHeld = () => {
      if (held.length === 0) return;
      const frames = held;
      held = [];
      changeTurn(id, index, (t) => frames.forEach((f) => applyFrame(t, f)));
    };
    const take = (frame: Frame) => {
      if (drawing) {
        held.push(frame);
        return;
      }
      changeTurn(id, index, (t) => applyFrame(t, frame));
      drawing = true;
      requestAnimationFrame(() => {
        drawing = false;
        takeHeld();
      });
    };
    const fail = (failure: Failure) => {
      takeHeld();
      changeTurn(id, index, (t) => (t.failure = failure));
    };
    try {
      const stream = calls.call(
        {
          pluginId: kAssistantPlugin,
          operation: kTaskOperation,
          payload,
          priority: Priority.INTERACTIVE,
          preferred: model ? { connectionId: model.connectionId, options: { [model.field]: model.value }, isExclusive: true } : undefined,
        },
        { signal: controller.signal },
      );
      for await (const answer of stream) {
        const frame = answer.frame;
        if (frame.case === "data") {
          take(decodeTaskFrame(frame.value));
        } else if (frame.case === "done") {
          const reason = endedOf(decodeTaskDone(frame.value));
          takeHeld();
          changeTurn(id, index, (t) => (t.ended = reason || "end_turn"));
          ended = true;
        } else if (frame.case === "failure") {
          const code = kCodes[frame.value.error];
          if (!code) fail({ code: "error", detail: "ConnectionCallService ended a call with a failure that holds no error" });
          else fail({ code, detail: frame.value.detail });
          ended = true;
        }
      }
      if (!ended) fail({ code: "error", detail: "ConnectionCallService ended the stream before the call did" });
    } catch (err) {
      takeHeld();
      if (controller.signal.aborted) changeTurn(id, index, (t) => (t.ended = "stopped_by_user"));
      else fail({ code: "error", detail: errorText(err) });
    } finally {
      takeHeld();
      setRunning(undefined);
      setState(
        produce((s) => {
          const c = s.conversations.find((x) => x.id === id);
          if (c) c.updatedAt = Date.now();
        }),
      );
      persist();
    }
  };

  const stop = () => running()?.abort();

  // Writes an edit preview into its note: the diff applied to the note as
  // read now, written with that reading as the baseline, so that a change
  // made meanwhile is a conflict rather than lost.
  const accept = async (id: string, index: number, tool: ToolEntry, preview: EditPreview): Promise<string> => {
    const reply = await hooks.services.note.readNote({ path: preview.path });
    const missing = reply.error === ErrorCode.NOT_FOUND;
    if (!missing && reply.error !== undefined && reply.error !== ErrorCode.UNSPECIFIED) {
      return `${preview.path} cannot be read: ${ErrorCode[reply.error].toLowerCase().replace(/_/g, " ")}`;
    }
    const before = missing ? "" : reply.body;
    // The file itself, frontmatter included, which the preview's diff was
    // made from; the note service gives only the prose below it.
    const whole = missing ? undefined : await readRaw(preview.path).catch(() => undefined);
    let next: string;
    try {
      next = applyDiffToProse(whole, before, preview.diff);
    } catch (err) {
      if (err instanceof DiffConflict) return `The note changed since the preview: ${err.message}.`;
      throw err;
    }
    // The proposed text itself (its prose, when it holds the frontmatter
    // too) when it is what the diff makes, so its own line breaks are kept.
    const proposed = proposedTextOf(tool.input);
    for (const text of proposed === undefined ? [] : [proposed, proposed.slice(proseStart(proposed))]) {
      if (splitLines(text).join("\n") === splitLines(next).join("\n")) {
        next = text;
        break;
      }
    }
    const written = await hooks.services.note.writeNote({
      path: preview.path,
      body: next,
      baseline: missing ? undefined : create(ReadBaselineSchema, { prose: reply.body, at: reply.at }),
    });
    if (written.error === ErrorCode.CONFLICT) return "The note changed meanwhile; nothing was written.";
    if (written.error !== undefined && written.error !== ErrorCode.UNSPECIFIED) {
      return `${preview.path} was not written: ${ErrorCode[written.error].toLowerCase().replace(/_/g, " ")}`;
    }
    changeTurn(id, index, (t) => (t.answered = { ...(t.answered ?? {}), [tool.id]: "accepted" }));
    persist();
    return "";
  };
  const reject = (id: string, index: number, tool: ToolEntry) => {
    changeTurn(id, index, (t) => (t.answered = { ...(t.answered ?? {}), [tool.id]: "rejected" }));
    persist();
  };

  return {
    state,
    current,
    currentId,
    select: (id: string) => setCurrentId(id),
    newConversation,
    models,
    modelsLoaded,
    modelsProblem,
    loadModels,
    offers,
    canSetUp: () => hasRow() || assistantType() !== "",
    settingUp,
    setupProblem,
    useConnection,
    chosen,
    choose: setChosen,
    modelKey,
    attached,
    attachNote,
    attachSelection,
    attachProblem,
    detach,
    ask,
    stop,
    running: () => running() !== undefined,
    accept,
    reject,
    hooks,
  };
}
export type Chat = ReturnType<typeof createChat>;

// Markdown of outside text, built from elements and text nodes as it grows:
// each piece draws again only the answer's last, unfinished blocks.
function Markdown(props: { text: string }) {
  const box = (<div class="q-chat-text space-y-1" data-testid="chat-text" />) as HTMLDivElement;
  const show = markdownView(box);
  createEffect(() => show(props.text));
  return box;
}

const pretty = (json: string) => {
  try {
    return JSON.stringify(JSON.parse(json), null, 2);
  } catch {
    return json;
  }
};

const kStatusWords: Record<number, string> = {
  [ToolStatus.PENDING]: "waiting",
  [ToolStatus.IN_PROGRESS]: "running",
  [ToolStatus.COMPLETED]: "done",
  [ToolStatus.FAILED]: "failed",
};

function PreviewView(props: { chat: Chat; id: string; index: number; turn: Turn; tool: ToolEntry; preview: EditPreview }) {
  const [problem, setProblem] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const answer = () => props.turn.answered?.[props.tool.id];
  const accept = async () => {
    setBusy(true);
    try {
      setProblem(await props.chat.accept(props.id, props.index, props.tool, props.preview));
    } catch (err) {
      setProblem(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="mt-1 rounded border q-line" data-testid="edit-preview" data-path={props.preview.path} data-answer={answer() ?? ""}>
      <div class="flex items-center gap-2 px-2 py-1 text-xs">
        <button class="truncate underline" onClick={() => props.chat.hooks.openNote(props.preview.path)}>
          {props.preview.path}
        </button>
        <span class="text-green-600" data-additions={props.preview.additions}>{`+${props.preview.additions}`}</span>
        <span class="text-red-600" data-deletions={props.preview.deletions}>{`−${props.preview.deletions}`}</span>
      </div>
      <pre class="max-h-64 overflow-auto px-2 text-xs" data-testid="diff">
        <For each={diffLines(props.preview.diff)}>
          {(line) => (
            <div
              data-sign={line.sign === "@" ? "hunk" : line.sign === "+" ? "added" : line.sign === "-" ? "removed" : "context"}
              class={line.sign === "+" ? "bg-green-500/15" : line.sign === "-" ? "bg-red-500/15" : line.sign === "@" ? "q-muted" : ""}
            >
              {line.sign === "@" ? line.text : `${line.sign}${line.text}`}
            </div>
          )}
        </For>
      </pre>
      <div class="flex items-center gap-2 px-2 py-1 text-xs">
        <Show
          when={!answer()}
          fallback={<span data-testid="preview-answer">{answer() === "accepted" ? "Accepted: the note was written." : "Rejected."}</span>}
        >
          <button class={kPrimary} disabled={busy()} onClick={() => void accept()}>
            Accept
          </button>
          <button class={kButton} disabled={busy()} onClick={() => props.chat.reject(props.id, props.index, props.tool)}>
            Reject
          </button>
        </Show>
        <Show when={problem()}>
          <span role="alert" data-testid="preview-problem">
            {problem()}
          </span>
        </Show>
      </div>
    </div>
  );
}

function ToolView(props: { chat: Chat; id: string; index: number; turn: Turn; tool: ToolEntry }) {
  const preview = createMemo(() => (props.tool.output ? readPreview(props.tool.output) : undefined));
  return (
    <div>
      <details class="rounded border q-line text-xs" data-testid="chat-tool" data-tool-title={props.tool.title} data-status={kStatusWords[props.tool.status] ?? ""}>
        <summary class="cursor-pointer px-2 py-1">
          <span class="font-medium">{props.tool.title}</span>
          <Show when={props.tool.about}>
            <span class="q-muted">{` ${props.tool.about}`}</span>
          </Show>
          <span class="q-muted" data-testid="tool-status">{` · ${kStatusWords[props.tool.status] ?? ""}`}</span>
        </summary>
        <div class="px-2 pb-1">
          <div class="q-muted">Arguments</div>
          <pre class="max-h-40 overflow-auto whitespace-pre-wrap" data-testid="tool-input">
            {pretty(props.tool.input)}
          </pre>
          <Show when={props.tool.output}>
            <div class="q-muted">Result</div>
            <pre class="max-h-40 overflow-auto whitespace-pre-wrap" data-testid="tool-output">
              {pretty(props.tool.output)}
            </pre>
          </Show>
        </div>
      </details>
      <Show when={preview()}>{(p) => <PreviewView chat={props.chat} id={props.id} index={props.index} turn={props.turn} tool={props.tool} preview={p()} />}</Show>
    </div>
  );
}

function FailureView(props: { chat: Chat; failure: Failure }) {
  return (
    <div role="alert" class="rounded border border-red-500/50 px-2 py-1 text-xs" data-testid="chat-failure" data-code={props.failure.code}>
      <span data-testid="failure-words">{kFailureWords[props.failure.code] ?? kFailureWords.error}</span>
      <Show when={props.failure.detail}>
        <div data-testid="failure-detail">{props.failure.detail}</div>
      </Show>
      <Show when={props.failure.code === "no_connection"}>
        <button class="underline" data-testid="open-connections" onClick={() => props.chat.hooks.openConnections()}>
          Set up a connection on the connections page
        </button>
      </Show>
    </div>
  );
}

const kEnded: Record<string, string> = {
  stopped_by_user: "Stopped.",
  interrupted: "The answer was cut off.",
  max_tokens: "The answer reached the model's length limit.",
  max_turn_requests: "The assistant reached its limit of model turns.",
  refusal: "The model refused.",
};

function TurnView(props: { chat: Chat; id: string; index: number; turn: Turn }) {
  return (
    <div class="space-y-1" data-testid="chat-turn" data-ended={props.turn.ended ?? (props.turn.failure ? "failed" : "")}>
      <div class="ml-6 whitespace-pre-wrap rounded bg-blue-500/10 px-2 py-1" data-testid="chat-question">
        {props.turn.prompt}
      </div>
      <Show when={props.turn.attached.length > 0}>
        <div class="ml-6 text-xs q-muted" data-testid="chat-attached">{`Attached: ${props.turn.attached.join(", ")}`}</div>
      </Show>
      <div class="space-y-1" data-testid="chat-answer">
        <For each={props.turn.parts}>
          {(part) =>
            part.kind === "text" ? <Markdown text={part.text} /> : <ToolView chat={props.chat} id={props.id} index={props.index} turn={props.turn} tool={part.tool} />
          }
        </For>
      </div>
      <Show when={props.turn.failure}>{(f) => <FailureView chat={props.chat} failure={f()} />}</Show>
      <Show when={props.turn.ended && kEnded[props.turn.ended]}>
        <div class="text-xs q-muted" data-testid="chat-ended" data-ended={props.turn.ended}>
          {kEnded[props.turn.ended ?? ""]}
        </div>
      </Show>
    </div>
  );
}

export function ChatView(props: { chat: Chat; where: "panel" | "tab"; onClose?: () => void }): JSX.Element {
  const chat = props.chat;
  const [draft, setDraft] = createSignal("");
  let input: HTMLTextAreaElement | undefined;
  onMount(() => {
    if (!chat.modelsLoaded()) void chat.loadModels();
    if (props.where === "panel") input?.focus();
  });
  const send = () => {
    const text = draft();
    if (!text.trim() || chat.running()) return;
    setDraft("");
    void chat.ask(text);
  };
  const groups = createMemo(() => {
    const out = new Map<string, ModelChoice[]>();
    for (const m of chat.models()) out.set(m.connectionName, [...(out.get(m.connectionName) ?? []), m]);
    return [...out.entries()];
  });
  const conversations = () => [...chat.state.conversations].sort((a, b) => b.updatedAt - a.updatedAt);
  return (
    <section class="flex h-full min-h-0 flex-col gap-2 p-2 text-sm" data-testid="chat" data-where={props.where} aria-label="Assistant">
      <div class="flex items-center gap-1">
        <select
          class={`${kField} min-w-0 flex-1`}
          aria-label="Conversation"
          value={chat.currentId()}
          onChange={(e) => chat.select(e.currentTarget.value)}
        >
          <option value="">New conversation</option>
          <For each={conversations()}>{(c) => <option value={c.id}>{c.title}</option>}</For>
        </select>
        <button class={kButton} onClick={() => chat.newConversation()}>
          New
        </button>
        <Show when={props.onClose}>
          <button class={kButton} aria-label="Close the assistant" onClick={() => props.onClose?.()}>
            ×
          </button>
        </Show>
      </div>
      <div class="flex items-center gap-1">
        <select class={`${kField} min-w-0 flex-1`} aria-label="Model" value={chat.chosen()} onChange={(e) => chat.choose(e.currentTarget.value)}>
          <Show when={chat.models().length === 0}>
            <option value="">{chat.modelsLoaded() ? "No model to choose" : "Reading the models…"}</option>
          </Show>
          <For each={groups()}>
            {([name, list]) => (
              <optgroup label={name}>
                <For each={list}>{(m) => <option value={chat.modelKey(m)}>{m.title}</option>}</For>
              </optgroup>
            )}
          </For>
        </select>
        <button class={kButton} aria-label="Read the models again" onClick={() => void chat.loadModels()}>
          ↻
        </button>
      </div>
      <Show when={chat.modelsProblem()}>
        <div role="alert" class="text-xs" data-testid="models-problem">
          {chat.modelsProblem()}
        </div>
      </Show>
      <Show when={chat.modelsLoaded() && chat.models().length === 0 && !chat.modelsProblem()}>
        <div class="space-y-1 text-xs" data-testid="no-models">
          <Show
            when={chat.offers().length > 0 && chat.canSetUp()}
            fallback={
              <div class="q-muted">
                <span>The assistant talks to a model connection, and there is none yet. </span>
                <button class="underline" data-testid="no-models-connections" onClick={() => chat.hooks.openConnections()}>
                  Add one on the connections page
                </button>
              </div>
            }
          >
            <div class="q-muted">The assistant talks to one of your model connections. Choose which:</div>
            <div class="flex flex-wrap gap-1">
              <For each={chat.offers()}>
                {(offer) => (
                  <button class={kSmall} data-testid="use-connection" data-connection={offer.id} disabled={chat.settingUp()} onClick={() => void chat.useConnection(offer)}>
                    {`Use ${offer.name}`}
                  </button>
                )}
              </For>
            </div>
          </Show>
          <Show when={chat.setupProblem()}>
            <div role="alert" data-testid="setup-problem">
              {chat.setupProblem()}
            </div>
          </Show>
        </div>
      </Show>
      <div class="min-h-0 flex-1 space-y-3 overflow-auto" data-testid="chat-log">
        <Show when={chat.current()}>
          {(c) => <For each={c().turns}>{(turn, i) => <TurnView chat={chat} id={c().id} index={i()} turn={turn} />}</For>}
        </Show>
      </div>
      <Show when={chat.hooks.frontends?.()}>
        {(host) => (
          <MountedView
            host={host()}
            capability="conversation"
            props={{
              get conversation() {
                return chat.currentId();
              },
              get vault() {
                return chat.hooks.vault();
              },
            }}
            onError={chat.hooks.viewFailed}
          />
        )}
      </Show>
      <Show when={chat.attached().length > 0}>
        <div class="flex flex-wrap gap-1 text-xs" data-testid="chat-attachments">
          <For each={chat.attached()}>
            {(note, i) => (
              <span class="rounded border q-line px-1" data-attached={note.path}>
                <span>{note.title}</span>
                <button class="ml-1" aria-label={`Leave out ${note.title}`} onClick={() => chat.detach(i())}>
                  ×
                </button>
              </span>
            )}
          </For>
        </div>
      </Show>
      <Show when={chat.attachProblem()}>
        <div role="alert" class="text-xs">
          {chat.attachProblem()}
        </div>
      </Show>
      <textarea
        ref={input}
        class={`${kField} h-20 resize-none`}
        aria-label="Ask the assistant"
        placeholder="Ask the assistant…"
        value={draft()}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
      />
      <div class="flex items-center gap-1">
        <button class={kSmall} disabled={!chat.hooks.activeNote()} onClick={() => void chat.attachNote()}>
          Attach note
        </button>
        {/* Pressed without taking the focus, so the note's selection stays. */}
        <button class={kSmall} disabled={!chat.hooks.activeNote()} onMouseDown={(e) => e.preventDefault()} onClick={() => chat.attachSelection()}>
          Attach selection
        </button>
        <span class="flex-1" />
        <Show
          when={chat.running()}
          fallback={
            <button class={kPrimary} disabled={!draft().trim()} onClick={send}>
              Send
            </button>
          }
        >
          <button class={kButton} onClick={() => chat.stop()}>
            Stop
          </button>
        </Show>
      </div>
    </section>
  );
}

export function chatKind(chat: Chat): TabKind<null> {
  return {
    name: "app.chat",
    title: "Assistant",
    display: { pane: "main", order: 100 },
    titleFor: () => "Assistant",
    open: () => null,
    render: () => <ChatView chat={chat} where="tab" />,
  };
}
