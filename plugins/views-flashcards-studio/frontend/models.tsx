// Card models: the models of the vault with their fields and templates, a
// field renamed in the model and in every card that fills it, the fields and
// templates edited (written back in place, the note's other text kept), and
// a new model made.
import { createResource, createSignal, For, Index, Show } from "solid-js";
import type { Api, CardModel, CardTemplate } from "./api";
import { Screen, failureText } from "./screen";
import { kButton, kPrimary } from "./look";
import { deckName } from "./words";

const kRefusals: Record<string, string> = {
  conflict: "The model changed on disk since it was read; it was read again.",
  already_exists: "A note or field of that name is already there.",
  invalid_name: "No file name can be made from that title.",
  not_found: "The note is gone.",
};
const refusal = (code: string) => kRefusals[code] ?? `Not written: ${code}.`;

// The fields (a field's name once per line) and the templates of a model,
// edited together and written at once.
function ModelEditor(props: { model: CardModel; save: (model: CardModel) => Promise<boolean>; cancel: () => void }) {
  const [fields, setFields] = createSignal(props.model.fields.join("\n"));
  const [templates, setTemplates] = createSignal<CardTemplate[]>(props.model.templates.map((t) => ({ ...t })));
  const [saving, setSaving] = createSignal(false);
  const change = (i: number, part: Partial<CardTemplate>) => setTemplates((list) => list.map((t, j) => (j === i ? { ...t, ...part } : t)));
  const submit = async (event: Event) => {
    event.preventDefault();
    setSaving(true);
    const names = fields()
      .split("\n")
      .map((f) => f.trim())
      .filter(Boolean);
    try {
      if (await props.save({ ...props.model, fields: names, templates: templates() })) props.cancel();
    } finally {
      setSaving(false);
    }
  };
  return (
    <form class="flex flex-col gap-3" onSubmit={submit} data-testid="model-editor">
      <label class="flex flex-col gap-1 text-sm">
        <span class="q-muted text-xs uppercase tracking-wide">Fields, one a line</span>
        <textarea class="min-h-[4rem] rounded border q-line q-bg px-2 py-1 font-mono text-xs" aria-label="Fields" value={fields()} onInput={(e) => setFields(e.currentTarget.value)} />
      </label>
      <Index each={templates()}>
        {(t, i) => (
          <fieldset class="flex flex-col gap-2 rounded border q-line p-3 text-sm" data-template={i}>
            <input class="rounded border q-line q-bg px-2 py-1 font-medium" aria-label={`Name of template ${i + 1}`} value={t().name} onInput={(e) => change(i, { name: e.currentTarget.value })} />
            <div class="grid grid-cols-2 gap-3">
              <textarea class="min-h-[4rem] rounded border q-line q-bg p-2 font-mono text-xs" aria-label={`Front of template ${i + 1}`} value={t().front} onInput={(e) => change(i, { front: e.currentTarget.value })} />
              <textarea class="min-h-[4rem] rounded border q-line q-bg p-2 font-mono text-xs" aria-label={`Back of template ${i + 1}`} value={t().back} onInput={(e) => change(i, { back: e.currentTarget.value })} />
            </div>
            <button class="q-muted self-start text-xs underline" type="button" onClick={() => setTemplates((list) => list.filter((_, j) => j !== i))}>
              Remove template
            </button>
          </fieldset>
        )}
      </Index>
      <div class="flex gap-2">
        <button
          class={kButton}
          type="button"
          onClick={() => setTemplates((list) => [...list, { name: `Card ${list.length + 1}`, front: "", back: "", preamble: "" }])}
        >
          Add template
        </button>
        <span class="flex-1" />
        <button class={kPrimary} type="submit" disabled={saving()}>
          Save card model
        </button>
        <button class={kButton} type="button" onClick={() => props.cancel()}>
          Cancel
        </button>
      </div>
    </form>
  );
}

function ModelDetail(props: { api: Api; path: string }) {
  const [reply, { refetch }] = createResource(() => props.path, (path) => props.api.readCardModel(path));
  const [renaming, setRenaming] = createSignal("");
  const [to, setTo] = createSignal("");
  const [message, setMessage] = createSignal("");
  const [editing, setEditing] = createSignal(false);
  const write = async (model: CardModel) => {
    setMessage("");
    try {
      const done = await props.api.writeCardModel(model, reply()?.at);
      if (done.error) {
        setMessage(refusal(done.error));
        void refetch();
        return false;
      }
      setMessage("Saved.");
      void refetch();
      return true;
    } catch (err) {
      setMessage(failureText(err));
      return false;
    }
  };
  const rename = async (event: Event) => {
    event.preventDefault();
    const from = renaming();
    const name = to().trim();
    if (!from || !name || name === from) return;
    try {
      const done = await props.api.renameCardModelField(props.path, from, name, reply()?.at);
      if (done.error) setMessage(refusal(done.error));
      else {
        const unwritten = done.notWritten.length > 0 ? ` ${done.notWritten.length} decks could not be written: ${done.notWritten.map((d) => deckName(d.path)).join(", ")}.` : "";
        setMessage(`Renamed ${from} to ${name} in ${done.cards} ${done.cards === 1 ? "card" : "cards"} of ${done.decks.length} ${done.decks.length === 1 ? "deck" : "decks"}.${unwritten}`);
        setRenaming("");
      }
      void refetch();
    } catch (err) {
      setMessage(failureText(err));
    }
  };
  return (
    <div class="flex flex-col gap-3" data-testid="card-model" data-model={props.path}>
      <Show when={reply.error}>
        <p role="alert" class="rounded border border-red-500 px-3 py-2 text-sm">
          {String(reply.error?.message ?? reply.error)}
        </p>
      </Show>
      <Show when={editing() && reply()?.cardModel}>
        {(m) => <ModelEditor model={m()} save={write} cancel={() => setEditing(false)} />}
      </Show>
      <Show when={!editing() && reply()?.cardModel}>
        {(m) => (
          <>
            <button class={`${kButton} self-start text-sm`} onClick={() => setEditing(true)}>
              Edit fields and templates
            </button>
            <For each={m().problems}>{(p) => <p class="text-sm text-red-600">{p.text || p.kind}</p>}</For>
            <h3 class="q-muted text-xs uppercase tracking-wide">Fields</h3>
            <ul class="flex flex-col gap-1">
              <For each={m().fields}>
                {(field) => (
                  <li class="flex items-center gap-2 text-sm" data-field={field}>
                    <Show
                      when={renaming() === field}
                      fallback={
                        <>
                          <span class="flex-1 font-medium">{field}</span>
                          <button
                            class="q-muted text-xs underline"
                            onClick={() => {
                              setRenaming(field);
                              setTo(field);
                              setMessage("");
                            }}
                          >
                            Rename
                          </button>
                        </>
                      }
                    >
                      <form class="flex flex-1 gap-2" onSubmit={rename}>
                        <input
                          class="flex-1 rounded border q-line q-bg px-2 py-0.5"
                          aria-label={`New name of ${field}`}
                          value={to()}
                          onInput={(e) => setTo(e.currentTarget.value)}
                        />
                        <button class={kButton} type="submit">
                          Rename
                        </button>
                        <button class={kButton} type="button" onClick={() => setRenaming("")}>
                          Cancel
                        </button>
                      </form>
                    </Show>
                  </li>
                )}
              </For>
            </ul>
            <h3 class="q-muted text-xs uppercase tracking-wide">Templates</h3>
            <For each={m().templates}>
              {(t) => (
                <div class="rounded border q-line p-3 text-sm">
                  <p class="mb-1 font-medium">{t.name}</p>
                  <div class="grid grid-cols-2 gap-3">
                    <pre class="overflow-auto whitespace-pre-wrap rounded bg-black/5 p-2 font-mono text-xs">{t.front}</pre>
                    <pre class="overflow-auto whitespace-pre-wrap rounded bg-black/5 p-2 font-mono text-xs">{t.back}</pre>
                  </div>
                </div>
              )}
            </For>
          </>
        )}
      </Show>
      <Show when={reply()?.error}>
        <p role="alert" class="text-sm">
          {refusal(reply()!.error!)}
        </p>
      </Show>
      <Show when={message()}>
        <p class="q-muted text-sm" role="status" data-testid="model-message">
          {message()}
        </p>
      </Show>
    </div>
  );
}

export function CardModels(props: { api: Api; back: () => void }) {
  const [list, { refetch }] = createResource(() => props.api.listCardModels());
  const [chosen, setChosen] = createSignal("");
  const [title, setTitle] = createSignal("");
  const [fields, setFields] = createSignal("Front, Back");
  const [message, setMessage] = createSignal("");
  const create = async (event: Event) => {
    event.preventDefault();
    const name = title().trim();
    const names = fields()
      .split(",")
      .map((f) => f.trim())
      .filter(Boolean);
    if (!name || names.length === 0) return;
    try {
      const made = await props.api.createCardModel(name, names);
      if (made.error) setMessage(refusal(made.error));
      else {
        setTitle("");
        setMessage(`Made ${made.path}.`);
        await refetch();
        setChosen(made.path);
      }
    } catch (err) {
      setMessage(failureText(err));
    }
  };
  return (
    <Screen testid="flashcards-models" title="Card models" back={props.back}>
      <div class="grid grid-cols-[minmax(10rem,1fr)_2fr] gap-6">
        <ul class="flex flex-col gap-1 text-sm">
          <For each={list()?.cardModels ?? []} fallback={<li class="q-muted">No card models yet.</li>}>
            {(m) => (
              <li>
                <button
                  class={`w-full rounded px-2 py-1 text-left ${chosen() === m.path ? "bg-black/10 font-medium" : "hover:bg-black/5"}`}
                  onClick={() => setChosen(m.path)}
                  data-model-path={m.path}
                >
                  {m.title || deckName(m.path)}
                  <span class="q-muted block text-xs">{m.fields.join(" · ")}</span>
                </button>
              </li>
            )}
          </For>
        </ul>
        <Show when={chosen()} keyed fallback={<p class="q-muted text-sm">Choose a card model to see its fields and templates.</p>}>
          {(path) => <ModelDetail api={props.api} path={path} />}
        </Show>
      </div>
      <form class="flex flex-wrap gap-2" onSubmit={create}>
        <input class="flex-1 rounded border q-line q-bg px-2 py-1" placeholder="New card model title" aria-label="New card model title" value={title()} onInput={(e) => setTitle(e.currentTarget.value)} />
        <input class="w-48 rounded border q-line q-bg px-2 py-1" aria-label="Its fields, by commas" value={fields()} onInput={(e) => setFields(e.currentTarget.value)} />
        <button class={kButton} type="submit" disabled={!title().trim()}>
          Create card model
        </button>
      </form>
      <Show when={message()}>
        <p class="q-muted text-sm" role="status">
          {message()}
        </p>
      </Show>
    </Screen>
  );
}
