// Keys typed before the page can take them: while the window starts (or a
// note's editor is still being drawn) nothing on the page has the focus,
// and what is typed would go nowhere. The queue holds those keys and hands
// them over once there is a place for them: text for the editor, and the
// other keys to the page's own key handling, in the order typed.

export interface HeldKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// A run of what was held: text to type, or one key to press.
export type HeldInput = { text: string } | { press: HeldKey };

// Printable keys, Enter and Backspace are typing; a key with Ctrl, Alt or
// Meta is a command.
export function isTypingKey(key: Pick<HeldKey, "key" | "ctrlKey" | "altKey" | "metaKey">): boolean {
  if (key.ctrlKey || key.altKey || key.metaKey) return false;
  return key.key.length === 1 || key.key === "Enter" || key.key === "Backspace";
}

// The held keys as runs of text (Enter a line break, Backspace taking back
// the character before it within the run) between the other keys.
export function heldInput(keys: HeldKey[]): HeldInput[] {
  const out: HeldInput[] = [];
  let text = "";
  const flushText = () => {
    if (text) out.push({ text });
    text = "";
  };
  for (const key of keys) {
    if (!isTypingKey(key)) {
      flushText();
      out.push({ press: key });
    } else if (key.key === "Backspace") {
      if (text) text = [...text].slice(0, -1).join("");
      else out.push({ press: key });
    } else {
      text += key.key === "Enter" ? "\n" : key.key;
    }
  }
  flushText();
  return out;
}

// Whether the focus is on something that takes keys itself.
function focusTakesKeys(doc: Document): boolean {
  const el = doc.activeElement as HTMLElement | null;
  if (!el || el === doc.body || el === doc.documentElement) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable || el.tagName === "BUTTON";
}

export interface KeyHold {
  // Holds the keys a field would take too (its typing must wait for keys
  // typed before it that are still on their way).
  fields?: boolean;
}

export interface KeyQueue {
  // Holds the keys typed from now on that nothing on the page takes.
  hold: (options?: KeyHold) => void;
  // Stops holding and answers what was held, in order.
  release: () => HeldKey[];
  holding: () => boolean;
  // Adds keys to what is held, after it, while holding.
  add: (keys: HeldKey[]) => void;
  stop: () => void;
}

// Listens on win before every other listener of the page (capture on the
// window), so held keys reach nothing else.
export function createKeyQueue(win: Window, holdAtOnce = true): KeyQueue {
  let held: HeldKey[] | undefined = holdAtOnce ? [] : undefined;
  let fields = false;
  const onKey = (event: KeyboardEvent) => {
    if (!held || !event.isTrusted || event.isComposing) return;
    if (!fields && focusTakesKeys(win.document)) return;
    if (["Shift", "Control", "Alt", "Meta", "CapsLock", "Dead"].includes(event.key)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    held.push({
      key: event.key,
      code: event.code,
      ctrlKey: event.ctrlKey,
      altKey: event.altKey,
      shiftKey: event.shiftKey,
      metaKey: event.metaKey,
    });
  };
  win.addEventListener("keydown", onKey, true);
  return {
    hold: (options = {}) => {
      if (held) return;
      held = [];
      fields = options.fields ?? false;
    },
    release: () => {
      const out = held ?? [];
      held = undefined;
      fields = false;
      return out;
    },
    holding: () => held !== undefined,
    add: (keys) => {
      held?.push(...keys);
    },
    stop: () => win.removeEventListener("keydown", onKey, true),
  };
}

// Presses a held key again for the page's own handlers, from where the
// focus is now, so a field's own keys (Enter in the search box) see it too.
export function pressAgain(win: Window, key: HeldKey) {
  const at = win.document.activeElement ?? win;
  at.dispatchEvent(new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true }));
}

// The text field that has the focus, if one does.
function focusedField(doc: Document): HTMLInputElement | HTMLTextAreaElement | undefined {
  const el = doc.activeElement;
  if (el instanceof HTMLTextAreaElement) return el;
  if (el instanceof HTMLInputElement && ["text", "search", ""].includes(el.type)) return el;
  return undefined;
}

// Hands held keys to the page where no note takes them, in order: a key
// pressed again types nothing, so the text typed after a key that moved the
// focus into a field (Ctrl+Shift+F, then words) is written into that field
// as typing would, and the other keys are pressed again. A key that starts
// holding again (Enter on a search result that is still to open) leaves
// the keys after it to queue, which holds them for what it waits for.
export function replayHeld(win: Window, keys: HeldKey[], queue?: KeyQueue) {
  for (const [at, key] of keys.entries()) {
    if (queue?.holding()) return queue.add(keys.slice(at));
    const field = focusedField(win.document);
    if (!field || !isTypingKey(key) || key.key === "Enter") {
      pressAgain(win, key);
      continue;
    }
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    if (key.key === "Backspace") field.setRangeText("", start === end ? Math.max(0, start - 1) : start, end, "end");
    else field.setRangeText(key.key, start, end, "end");
    field.dispatchEvent(new InputEvent("input", { bubbles: true, data: key.key === "Backspace" ? null : key.key }));
  }
}

// Takes over from a plugin's frame that a key of the page's just left (it
// moved the focus into the search box): what the frame got before the
// focus really left it is typed first, then what the page held of its own
// meanwhile, in the order typed. Keys that already wait for something
// else (a note being opened) are joined as they come.
export function takeOverFromFrame(win: Window, queue?: KeyQueue): { typed: (key: HeldKey) => void; flushed: () => void } {
  if (!queue) return { typed: (key) => replayHeld(win, [key]), flushed: () => {} };
  if (queue.holding()) return { typed: (key) => queue.add([key]), flushed: () => {} };
  queue.hold({ fields: true });
  const fromFrame: HeldKey[] = [];
  return {
    typed: (key) => void fromFrame.push(key),
    flushed: () => replayHeld(win, [...fromFrame, ...queue.release()], queue),
  };
}
