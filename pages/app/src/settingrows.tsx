// What keeps a settings row in place while it is edited. Every write is read
// back as a whole new set of settings; drawn anew, each row would be a new
// field, and the one being typed in would lose its focus and its text.
import { createMemo, createRenderEffect, For, splitProps, type JSX } from "solid-js";

// Rows by key: a row stays while an item of its key does, and reads that
// item as last read back.
export function Keyed<T>(props: { each: readonly T[] | undefined; key: (item: T) => string; children: (item: () => T) => JSX.Element }) {
  const byKey = createMemo(() => new Map((props.each ?? []).map((item) => [props.key(item), item] as const)));
  const keys = createMemo(() => [...byKey().keys()]);
  return (
    <For each={keys()}>
      {(key) => {
        // A row on its way out may still be asked once; it keeps its item.
        let last = byKey().get(key) as T;
        return props.children(() => (last = byKey().get(key) ?? last));
      }}
    </For>
  );
}

type FieldProps = Omit<JSX.InputHTMLAttributes<HTMLInputElement>, "value" | "onInput" | "onChange" | "onBlur" | "onFocus" | "onKeyDown"> & {
  // The value as read back.
  value: string;
  // The user committed the field (Enter, or leaving it changed). What it
  // returns settles once the write is stored and read back.
  commit: (field: HTMLInputElement) => Promise<unknown> | void;
};

// A text or number field of a stored value. It shows the value as read
// back, except over what the user typed since they last committed it: the
// read-back of their own write, or a change made elsewhere, would otherwise
// undo the keys pressed while it was on its way. Until a commit is read
// back it keeps the committed text too: a read begun before the write was
// stored would show the older value over it.
export function CommittedField(props: FieldProps) {
  const [own, rest] = splitProps(props, ["value", "commit"]);
  const shown = createMemo(() => own.value);
  let typing = false;
  let unread = 0;
  // The text as the field was entered or last committed: what a commit
  // must differ from, as a change event's does.
  let base = "";
  const showRead = () => {
    if (!typing && unread === 0) field.value = base = shown();
  };
  const commitTyped = (el: HTMLInputElement) => {
    if (!typing || el.value === base) return;
    typing = false;
    base = el.value;
    const stored = own.commit(el);
    if (!stored) return;
    unread++;
    const settle = () => {
      unread--;
      showRead();
    };
    stored.then(settle, settle);
  };
  const field = (
    <input
      {...rest}
      onFocus={(e) => (base = e.currentTarget.value)}
      onInput={() => (typing = true)}
      // WebKitGTK sends no change event for Enter while a field's list of
      // suggestions is open; the key itself commits.
      onKeyDown={(e) => {
        if (e.key === "Enter") commitTyped(e.currentTarget);
      }}
      onChange={(e) => commitTyped(e.currentTarget)}
      onBlur={() => {
        // Left with no change to commit (change comes before blur): show
        // what was read back meanwhile.
        if (!typing) return;
        typing = false;
        showRead();
      }}
    />
  ) as HTMLInputElement;
  createRenderEffect(() => {
    shown();
    showRead();
  });
  return field;
}
