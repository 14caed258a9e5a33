// The agent tasks page: a task given to a coding agent on this computer
// (the adapters' connections serving "acp.task", and the model each lists),
// its frames shown as they stream in — the agent's messages, its reasoning
// where it shares it, its plan, its tool calls with their subjects and input
// as they grow, the files its edits touched, the permission questions it
// asks before its own actions, answered here — and Stop, which aborts the
// call so the host cancels the agent. An adapter whose program is not on the
// machine says so, naming the setting that points at it. Every text from an
// agent goes in as a text node.
import { createResource, createSignal, For, Show } from "solid-js";
import { createStore, produce } from "solid-js/store";
import { Bot } from "lucide-solid";
import {
  CallErrorCode,
  clientOf,
  ConnectionCallService,
  errorText,
  FailureReason,
  Priority,
  ProviderConnectionService,
  type CallFailure,
  type CallRow,
  type GetSettingsResponse,
  type ProviderConnection,
  type ProviderConnectionType,
} from "@quorl/quorl";
import { kButton, kField, kPrimary } from "./dialogs";
import { decodeAnswered, decodeTaskDone, decodeTaskFrame, encodePermissionAnswer, encodeTaskRequest } from "./agentframes";
import { applyFrame, emptyShown, kKindWords, kStatusWords, kStopWords, type Item, type Shown } from "./agenttasksmodel";
import type { Services } from "./services";

// The rows are those the assistant may run tasks on: every connection that
// serves the operation.
export const kTaskPlugin = "qx.quorl.agents.quorl";
export const kTaskOperation = "acp.task";
export const kPermissionOperation = "acp.permission";

const calls = clientOf(ConnectionCallService, "agent-tasks");
const connections = clientOf(ProviderConnectionService, "agent-tasks");

// An adapter that is missing its program: the words to show.
export interface Missing {
  typeId: string;
  text: string;
}

// The adapter types (plugins that run outside agent programs and look for
// them) of which no connection exists, configured or found: each names the
// plugin setting that points at the program, or for an agent chosen by its
// connection, the connection field.
export function missingAdapters(
  types: Pick<ProviderConnectionType, "typeId" | "pluginId" | "pluginName" | "title" | "operations" | "fields">[],
  present: Pick<ProviderConnection, "typeId">[],
  settings: Pick<GetSettingsResponse, "plugins">,
): Missing[] {
  const out: Missing[] = [];
  for (const type of types) {
    const adapter = type.operations.includes(kTaskOperation) && type.operations.includes("connections.detected");
    if (!adapter || present.some((c) => c.typeId === type.typeId)) continue;
    const plugin = settings.plugins.find((p) => p.id === type.pluginId);
    const setting = plugin?.settings.find((s) => s.key === "executablePath");
    const where = setting
      ? `set “${setting.title || setting.key}” in the settings of ${type.pluginName || type.pluginId}`
      : `add a connection of the kind “${type.title}” naming its ${type.fields.find((f) => f.key === "program")?.title.toLowerCase() || "program"} on the connections page`;
    out.push({ typeId: type.typeId, text: `${type.title || type.typeId} was not found on this computer: install it, or ${where}.` });
  }
  return out;
}

const kReasonWords: Record<number, string> = {
  [FailureReason.REJECTED_KEY]: "rejected the key",
  [FailureReason.PAYMENT_REQUIRED]: "wants payment",
  [FailureReason.RATE_LIMITED]: "is busy",
  [FailureReason.INVALID_REQUEST]: "refused the request",
  [FailureReason.UNAVAILABLE]: "is unavailable",
};

// A failure frame in words: the code, the detail and each row's reason.
export function failureText(f: Pick<CallFailure, "error" | "detail" | "failures">): string {
  const code = f.error === CallErrorCode.NO_CONNECTION ? "no_connection" : f.error === CallErrorCode.ALL_FAILED ? "all_failed" : f.error === CallErrorCode.STOPPED ? "stopped" : "error";
  const rows = f.failures.map((r) => `${r.connectionName} ${kReasonWords[r.code] ?? "is unavailable"}${r.reason ? `: ${r.reason}` : ""}`);
  return [code, f.detail, ...rows].filter((t) => t).join(" — ");
}

interface Run {
  shown: Shown;
  state: "running" | "ended" | "failed" | "stopped";
  ended: string;
}

const kOptionWords: Record<string, string> = { allow_once: "Allow once", reject_once: "Deny", reject_always: "Always deny" };

function ItemView(props: { item: Item; choose: (requestId: string, optionId: string) => void }) {
  const item = props.item;
  if (item.case === "permission") {
    return (
      <div class="rounded border q-line px-2 py-1" data-testid="agent-question" data-answered={item.answer ? "yes" : "no"}>
        <p>
          The agent asks to: <span class="font-medium">{item.question.title || item.question.toolCallId}</span>
        </p>
        <Show
          when={!item.answer}
          fallback={
            <p class="text-sm opacity-80" data-testid="agent-question-answer">
              {`Answered: ${item.answer}`}
            </p>
          }
        >
          <div class="flex gap-2">
            <For each={item.question.options}>
              {(o) => (
                <button class={o.kind === "allow_once" ? kPrimary : kButton} data-option={o.kind} onClick={() => props.choose(item.question.requestId, o.id)}>
                  {o.name || kOptionWords[o.kind] || o.kind}
                </button>
              )}
            </For>
          </div>
        </Show>
      </div>
    );
  }
  if (item.case === "message") {
    return (
      <p class="whitespace-pre-wrap" data-testid="agent-message" data-id={item.id}>
        {item.text}
      </p>
    );
  }
  if (item.case === "thought") {
    return (
      <p class="whitespace-pre-wrap italic opacity-70" data-testid="agent-thought" data-id={item.id}>
        {item.text}
      </p>
    );
  }
  if (item.case === "plan") {
    return (
      <ol class="list-decimal pl-6" data-testid="agent-plan">
        <For each={item.entries}>{(e) => <li data-status={e.status}>{e.content}</li>}</For>
      </ol>
    );
  }
  const tool = item.tool;
  return (
    <details class="rounded border q-line px-2 py-1" data-testid="agent-tool" data-id={tool.id} data-status={kStatusWords[tool.status] ?? ""}>
      <summary>
        <span class="font-medium">{tool.title || tool.id}</span>
        <Show when={kKindWords[tool.kind]}>
          <span class="ml-2 text-xs opacity-70">{kKindWords[tool.kind]}</span>
        </Show>
        <Show when={kStatusWords[tool.status]}>
          <span class="ml-2 text-xs opacity-70" data-testid="agent-tool-status">
            {kStatusWords[tool.status]}
          </span>
        </Show>
        <For each={tool.content}>{(line) => <span class="ml-2 opacity-80" data-testid="agent-tool-subject">{line}</span>}</For>
      </summary>
      <Show when={tool.locations.length > 0}>
        <ul class="text-xs">
          <For each={tool.locations}>{(l) => <li>{l.line > 0 ? `${l.path}:${l.line}` : l.path}</li>}</For>
        </ul>
      </Show>
      <Show when={tool.input}>
        <pre class="whitespace-pre-wrap text-xs" data-testid="agent-tool-input">{tool.input}</pre>
      </Show>
      <For each={tool.diffs}>
        {(d) => (
          <div class="text-xs" data-testid="agent-tool-diff" data-path={d.path}>
            <div class="font-medium">{d.path}</div>
            <Show when={d.oldText}>
              <pre class="whitespace-pre-wrap text-red-700">{d.oldText}</pre>
            </Show>
            <pre class="whitespace-pre-wrap text-green-700">{d.newText}</pre>
          </div>
        )}
      </For>
      <Show when={tool.output}>
        <pre class="whitespace-pre-wrap text-xs" data-testid="agent-tool-output">{tool.output}</pre>
      </Show>
    </details>
  );
}

export function AgentTasksPage(props: { services: Services; vault: () => string }) {
  // A refusal is kept as a value: a resource that failed throws where it is read.
  const [listed] = createResource(async (): Promise<{ rows: CallRow[]; error: string }> => {
    try {
      return { rows: (await calls.listRows({ pluginId: kTaskPlugin, operation: kTaskOperation })).rows, error: "" };
    } catch (err) {
      return { rows: [], error: errorText(err) };
    }
  });
  const rows = () => listed()?.rows ?? [];
  // Which adapters lack their program is a hint: when it cannot be told, none is shown.
  const [missing] = createResource(async () => {
    try {
      const [types, present, settings] = await Promise.all([
        connections.listProviderConnectionTypes({}),
        connections.listProviderConnections({}),
        props.services.settings.getSettings({}),
      ]);
      return missingAdapters(types.types, present.connections, settings);
    } catch {
      return [];
    }
  });
  const [connection, setConnection] = createSignal("");
  const row = (): CallRow | undefined => rows().find((r) => r.connectionId === (connection() || rows()[0]?.connectionId));
  // An adapter may answer its first model question empty while it asks its
  // agent in the background: the list is asked again each time it is opened.
  const [models, { refetch: refetchModels }] = createResource(
    () => row(),
    async (r) => {
      const field = r.fields.find((f) => f.key === "model" && f.optionsFrom);
      if (!field) return [];
      // An adapter that cannot list its models leaves the agent's own choice.
      return calls
        .listRowOptions({ pluginId: kTaskPlugin, operation: kTaskOperation, connectionId: r.connectionId, field: field.key, options: {} })
        .then((answer) => answer.options)
        .catch(() => []);
    },
  );
  const [model, setModel] = createSignal("");
  const [prompt, setPrompt] = createSignal("");
  const [run, setRun] = createStore<Run>({ shown: emptyShown(), state: "ended", ended: "" });
  const [controller, setController] = createSignal<AbortController>();
  const [problem, setProblem] = createSignal("");

  // The row the running task was given, which its answers go to as well.
  let preferred: { connectionId: string; options: Record<string, string>; isExclusive: boolean } | undefined;

  // The user's choice for a question, handed to the adapter running the task.
  const choose = async (requestId: string, optionId: string) => {
    const find = (s: Run) => s.shown.items.find((i): i is Extract<Item, { case: "permission" }> => i.case === "permission" && i.question.requestId === requestId);
    const asked = find(run);
    if (!asked || asked.answer || !preferred) return;
    const option = asked.question.options.find((o) => o.id === optionId);
    const name = option ? option.name || kOptionWords[option.kind] || option.kind : optionId;
    setRun(produce((s) => (find(s)!.answer = name)));
    try {
      for await (const answer of calls.call({ pluginId: kTaskPlugin, operation: kPermissionOperation, payload: encodePermissionAnswer(requestId, optionId), priority: Priority.INTERACTIVE, preferred })) {
        if (answer.frame.case === "failure") setProblem(failureText(answer.frame.value));
        else if (answer.frame.case === "done" && !decodeAnswered(answer.frame.value)) setProblem("The agent no longer waits for that answer.");
      }
    } catch (err) {
      setProblem(errorText(err));
    }
  };

  const start = async () => {
    const r = row();
    if (!r || !prompt().trim()) return;
    const abort = new AbortController();
    setController(abort);
    setRun({ shown: emptyShown(), state: "running", ended: "" });
    setProblem("");
    const options: Record<string, string> = { ...r.options };
    if (model()) options.model = model();
    preferred = { connectionId: r.connectionId, options, isExclusive: true };
    let finished = false;
    try {
      const stream = calls.call(
        {
          pluginId: kTaskPlugin,
          operation: kTaskOperation,
          payload: encodeTaskRequest({ prompt: prompt(), vaultId: props.vault(), asksUser: true }),
          priority: Priority.INTERACTIVE,
          preferred,
        },
        { signal: abort.signal },
      );
      for await (const answer of stream) {
        const frame = answer.frame;
        if (frame.case === "data") {
          const decoded = decodeTaskFrame(frame.value);
          setRun(produce((s) => applyFrame(s.shown, decoded)));
        } else if (frame.case === "done") {
          const reason = decodeTaskDone(frame.value);
          setRun({ state: "ended", ended: kStopWords[reason] ?? "ended" });
          finished = true;
        } else if (frame.case === "failure") {
          setRun({ state: "failed", ended: "" });
          setProblem(frame.value.error ? failureText(frame.value) : "ConnectionCallService ended a call with a failure that holds no error");
          finished = true;
        }
      }
      if (!finished) {
        setRun({ state: "failed" });
        setProblem("ConnectionCallService ended the stream before the call did");
      }
    } catch (err) {
      if (abort.signal.aborted) setRun({ state: "stopped", ended: "stopped" });
      else {
        setRun({ state: "failed" });
        setProblem(errorText(err));
      }
    } finally {
      setController(undefined);
    }
  };

  return (
    <section class="flex h-full flex-col gap-3 overflow-auto p-4" data-testid="agent-tasks">
      <h1 class="flex items-center gap-2 text-lg font-semibold">
        <Bot size={18} /> Agent tasks
      </h1>
      <For each={missing() ?? []}>
        {(m) => (
          <p class="text-sm opacity-80" data-testid="agent-missing" data-type={m.typeId}>
            {m.text}
          </p>
        )}
      </For>
      <Show when={listed()?.error}>
        <p role="alert">{listed()?.error}</p>
      </Show>
      <Show when={listed() && !listed()!.error && rows().length === 0}>
        <p data-testid="agent-no-rows">No agent is set up. Add one on the connections page.</p>
      </Show>
      <div class="flex flex-wrap gap-2">
        <label class="flex flex-col text-sm">
          Agent
          <select
            class={kField}
            data-testid="agent-connection"
            value={row()?.connectionId ?? ""}
            onChange={(e) => {
              setConnection(e.currentTarget.value);
              setModel("");
            }}
          >
            <For each={rows()}>{(r) => <option value={r.connectionId}>{r.connectionName}</option>}</For>
          </select>
        </label>
        <label class="flex flex-col text-sm">
          Model
          <select class={kField} data-testid="agent-model" value={model()} onFocus={() => void refetchModels()} onChange={(e) => setModel(e.currentTarget.value)}>
            <option value="">The agent's own choice</option>
            <For each={models() ?? []}>{(o) => <option value={o.value}>{o.title || o.value}</option>}</For>
          </select>
        </label>
      </div>
      <textarea class={kField} rows={3} data-testid="agent-prompt" placeholder="What should the agent do?" value={prompt()} onInput={(e) => setPrompt(e.currentTarget.value)} />
      <div class="flex gap-2">
        <button class={kPrimary} data-testid="agent-start" disabled={controller() !== undefined || !row()} onClick={() => void start()}>
          Start
        </button>
        <button class={kButton} data-testid="agent-stop" disabled={controller() === undefined} onClick={() => controller()?.abort()}>
          Stop
        </button>
      </div>
      <div class="flex flex-col gap-2" data-testid="agent-frames" data-state={run.state}>
        <For each={run.shown.items}>{(item) => <ItemView item={item} choose={(id, option) => void choose(id, option)} />}</For>
      </div>
      <Show when={run.shown.files.length > 0}>
        <div data-testid="agent-files">
          <h2 class="text-sm font-semibold">Files touched</h2>
          <ul class="text-sm">
            <For each={run.shown.files}>{(f) => <li>{f}</li>}</For>
          </ul>
        </div>
      </Show>
      <Show when={run.ended}>
        <p class="text-sm opacity-80" data-testid="agent-ended">
          The task {run.ended}.
        </p>
      </Show>
      <Show when={problem()}>
        <p role="alert" data-testid="agent-problem">
          {problem()}
        </p>
      </Show>
    </section>
  );
}
