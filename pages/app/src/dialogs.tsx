// The dialogs of the note operations: a name for a new note, a new folder
// or a rename, and a folder to move a note to. Each says what the service
// refused as a line of its own and, for a rename or a move, how many links
// the change will rewrite before the user confirms it.
import { createEffect, createSignal, For, on, onCleanup, onMount, Show, type JSX } from "solid-js";

// A modal box: focus moves into it, Tab stays within it, Escape closes it,
// and focus goes back where it was when it closes.
// returnFocus answers false when the focus goes elsewhere once it closes.
export function Modal(props: { title: string; testId: string; onClose: () => void; returnFocus?: () => boolean; children: JSX.Element }) {
  let box: HTMLDivElement | undefined;
  const before = document.activeElement as HTMLElement | null;
  const focusables = () =>
    [...(box?.querySelectorAll<HTMLElement>("input, button, select, textarea, [tabindex='0']") ?? [])].filter(
      (el) => !el.hasAttribute("disabled"),
    );
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      props.onClose();
    } else if (event.key === "Tab") {
      const all = focusables();
      if (all.length === 0) return;
      const at = all.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? all.length - 1 : at - 1) : at === all.length - 1 ? 0 : at + 1;
      event.preventDefault();
      all[next].focus();
    }
  };
  onMount(() => queueMicrotask(() => (box?.querySelector<HTMLElement>("[data-autofocus]") ?? focusables()[0])?.focus()));
  onCleanup(() => {
    if (props.returnFocus?.() === false) {
      // Off the dialog's field, which goes: nothing takes the keys until
      // the new place does.
      (document.activeElement as HTMLElement | null)?.blur?.();
      return;
    }
    if (before?.isConnected) before.focus();
  });
  const titleId = `dialog-${props.testId}`;
  return (
    <div class="fixed inset-0 z-50 flex items-start justify-center bg-black/30 pt-24" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid={props.testId}
        class="q-panel flex w-[28rem] flex-col gap-3 rounded border q-line p-4 shadow-lg"
        onKeyDown={onKey}
      >
        <h2 id={titleId} class="font-semibold">
          {props.title}
        </h2>
        {props.children}
      </div>
    </div>
  );
}

export const kButton = "rounded border q-line px-3 py-0.5 disabled:opacity-50 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500";
export const kPrimary = `${kButton} bg-blue-600 text-white border-blue-600`;
export const kField = "w-full rounded border q-line bg-transparent px-2 py-1 focus-visible:outline focus-visible:outline-2 focus-visible:outline-blue-500";

export interface NameDialogProps {
  title: string;
  label: string;
  initial?: string;
  submit: string;
  // The folders to choose from, when the name goes into one; the chosen one first.
  folders?: string[];
  folder?: string;
  // What the change will do to the name typed, said under the field.
  preview?: (name: string) => Promise<string>;
  // Makes the change; answers the refusal to show, or nothing when done.
  onSubmit: (name: string, folder: string) => Promise<string | undefined>;
  onClose: () => void;
  returnFocus?: () => boolean;
  testId: string;
}

export function NameDialog(props: NameDialogProps) {
  const [name, setName] = createSignal(props.initial ?? "");
  const [folder, setFolder] = createSignal(props.folder ?? "");
  const [error, setError] = createSignal("");
  const [preview, setPreview] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  let field: HTMLInputElement | undefined;
  let asked = 0;
  createEffect(
    on(name, (value) => {
      setError("");
      if (!props.preview) return;
      const mine = ++asked;
      setPreview("");
      if (value.trim() === "" || value === props.initial) return;
      // Asked at once: a preview is one call, and only the newest answer shows.
      void props.preview(value)
        .then((text) => mine === asked && setPreview(text))
        .catch(() => undefined);
    }),
  );
  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy()) return;
    setBusy(true);
    try {
      const refused = await props.onSubmit(name(), folder());
      if (refused) {
        setError(refused);
        field?.focus();
      } else props.onClose();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal title={props.title} testId={props.testId} onClose={props.onClose} returnFocus={props.returnFocus}>
      <form class="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
        <label class="flex flex-col gap-1 text-sm">
          <span>{props.label}</span>
          <input
            data-autofocus
            class={kField}
            value={name()}
            onInput={(e) => setName(e.currentTarget.value)}
            ref={(el) => {
              field = el;
              queueMicrotask(() => el.select());
            }}
            aria-invalid={error() ? "true" : "false"}
          />
        </label>
        <Show when={props.folders}>
          <label class="flex flex-col gap-1 text-sm">
            <span>Folder</span>
            <select class={kField} value={folder()} onChange={(e) => setFolder(e.currentTarget.value)}>
              <For each={props.folders}>{(f) => <option value={f}>{f === "" ? "/ (the vault's top)" : f}</option>}</For>
            </select>
          </label>
        </Show>
        <Show when={error()}>
          <p role="alert" class="text-sm text-red-600" data-testid="dialog-error">
            {error()}
          </p>
        </Show>
        <Show when={preview()}>
          <p class="q-muted text-sm" data-testid="dialog-preview">
            {preview()}
          </p>
        </Show>
        <div class="flex justify-end gap-2">
          <button type="button" class={kButton} onClick={() => props.onClose()}>
            Cancel
          </button>
          <button type="submit" class={kPrimary} disabled={busy() || name().trim() === ""}>
            {props.submit}
          </button>
        </div>
      </form>
    </Modal>
  );
}

export interface MoveDialogProps {
  name: string;
  folders: string[];
  current: string;
  preview: (folder: string) => Promise<string>;
  onSubmit: (folder: string) => Promise<string | undefined>;
  onClose: () => void;
}

// A folder chosen from a list that the typed words narrow.
export function MoveDialog(props: MoveDialogProps) {
  const [filter, setFilter] = createSignal("");
  const [selected, setSelected] = createSignal(0);
  const [error, setError] = createSignal("");
  const [preview, setPreview] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const label = (f: string) => (f === "" ? "/ (the vault's top)" : f);
  const shown = () => {
    const words = filter().toLowerCase().split(/\s+/).filter(Boolean);
    return props.folders.filter((f) => f !== props.current && words.every((w) => label(f).toLowerCase().includes(w)));
  };
  const choice = () => shown()[Math.min(selected(), shown().length - 1)];
  let asked = 0;
  createEffect(
    on(choice, (folder) => {
      setError("");
      setPreview("");
      if (folder === undefined) return;
      const mine = ++asked;
      void props.preview(folder).then((text) => mine === asked && setPreview(text)).catch(() => undefined);
    }),
  );
  const submit = async (event: Event) => {
    event.preventDefault();
    const folder = choice();
    if (folder === undefined || busy()) return;
    setBusy(true);
    try {
      const refused = await props.onSubmit(folder);
      if (refused) setError(refused);
      else props.onClose();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal title={`Move “${props.name}” to…`} testId="move-dialog" onClose={props.onClose}>
      <form class="flex flex-col gap-3" onSubmit={(e) => void submit(e)}>
        <input
          data-autofocus
          class={kField}
          placeholder="Type to find a folder"
          aria-label="Folder"
          aria-controls="move-folders"
          value={filter()}
          onInput={(e) => {
            setFilter(e.currentTarget.value);
            setSelected(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setSelected((s) => Math.min(s + 1, shown().length - 1));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setSelected((s) => Math.max(s - 1, 0));
            }
          }}
        />
        <ul id="move-folders" role="listbox" aria-label="Folders" class="max-h-56 overflow-auto rounded border q-line py-1">
          <For each={shown()} fallback={<li class="q-muted px-2">No folder matches.</li>}>
            {(f, index) => (
              <li
                role="option"
                aria-selected={f === choice() ? "true" : "false"}
                data-folder={f}
                class="cursor-pointer px-2 py-0.5"
                classList={{ "bg-black/10": f === choice() }}
                onClick={() => setSelected(index())}
              >
                {label(f)}
              </li>
            )}
          </For>
        </ul>
        <Show when={error()}>
          <p role="alert" class="text-sm text-red-600" data-testid="dialog-error">
            {error()}
          </p>
        </Show>
        <p class="q-muted min-h-5 text-sm" data-testid="dialog-preview">
          {preview()}
        </p>
        <div class="flex justify-end gap-2">
          <button type="button" class={kButton} onClick={() => props.onClose()}>
            Cancel
          </button>
          <button type="submit" class={kPrimary} disabled={busy() || choice() === undefined}>
            Move
          </button>
        </div>
      </form>
    </Modal>
  );
}

// A yes-or-no question about a destructive change, with what it will do.
export function ConfirmDialog(props: {
  title: string;
  text: string;
  detail?: string;
  confirm: string;
  testId: string;
  onConfirm: () => Promise<string | undefined> | void;
  onClose: () => void;
}) {
  const [error, setError] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const go = async () => {
    setBusy(true);
    try {
      const refused = await props.onConfirm();
      if (refused) setError(refused);
      else props.onClose();
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal title={props.title} testId={props.testId} onClose={props.onClose}>
      <p>{props.text}</p>
      <Show when={props.detail}>
        <p class="q-muted text-sm" data-testid="dialog-preview">
          {props.detail}
        </p>
      </Show>
      <Show when={error()}>
        <p role="alert" class="text-sm text-red-600" data-testid="dialog-error">
          {error()}
        </p>
      </Show>
      <div class="flex justify-end gap-2">
        <button type="button" class={kButton} onClick={() => props.onClose()}>
          Cancel
        </button>
        <button type="button" data-autofocus class={kPrimary} disabled={busy()} onClick={() => void go()}>
          {props.confirm}
        </button>
      </div>
    </Modal>
  );
}
