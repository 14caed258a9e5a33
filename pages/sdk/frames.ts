// The bridge between the page and the frames plugin front-ends run in.
// Each plugin's frames load at an origin of its own, so that what a frame
// asks of the window is told apart by where it comes from, not by what it
// says. The page and a frame speak over a MessageChannel the page hands the
// frame once the frame says it is ready; both check where that first message
// comes from (its window and its origin), and after it only the channel's two
// ends can speak on it.

// What goes over the channel: a call answered once, an answer, or a notice
// that wants none. Every value is one the structured clone copies.
type Wire =
  | { t: "call"; n: number; name: string; arg: unknown }
  | { t: "answer"; n: number; value?: unknown; error?: string }
  | { t: "note"; name: string; arg: unknown };

export type Handler = (arg: any) => unknown;

// A call's failure when its channel closed before the answer came.
export const kGone = "the frame is gone";

// One end of a channel: calls with answers and notices, each by name, to
// the handlers the other end set. A name without a handler answers a
// refusal; a handler's throw is the call's failure, as its message.
export class Channel {
  private next = 1;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private readonly handlers = new Map<string, Handler>();
  private closed = false;

  // What was sent before the port came, in order.
  private held: Wire[] | undefined;
  private port: MessagePort | undefined;

  // Without a port, the channel holds what is sent until attach hands one.
  constructor(port?: MessagePort) {
    if (port) this.attach(port);
    else this.held = [];
  }

  attach(port: MessagePort) {
    if (this.port || this.closed) return;
    this.port = port;
    port.onmessage = (event) => void this.take(event.data as Wire);
    port.start();
    const held = this.held ?? [];
    this.held = undefined;
    for (const message of held) this.send(message);
  }

  // Whether this end was closed (the frame went, or the page let it go).
  get isClosed(): boolean {
    return this.closed;
  }

  on(name: string, handler: Handler): this {
    this.handlers.set(name, handler);
    return this;
  }

  call<T = unknown>(name: string, arg?: unknown): Promise<T> {
    if (this.closed) return Promise.reject(new Error(kGone));
    const n = this.next++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(n, { resolve: resolve as (v: unknown) => void, reject });
      this.send({ t: "call", n, name, arg });
    });
  }

  note(name: string, arg?: unknown) {
    if (!this.closed) this.send({ t: "note", name, arg });
  }

  close() {
    this.closed = true;
    this.held = undefined;
    this.port?.close();
    for (const w of this.waiting.values()) w.reject(new Error(kGone));
    this.waiting.clear();
  }

  private send(message: Wire) {
    if (!this.port) return void this.held?.push(message);
    try {
      this.port.postMessage(message);
    } catch (err) {
      // A value the structured clone cannot copy fails the call, not the page.
      if (message.t === "call") this.answer({ n: message.n, error: err instanceof Error ? err.message : String(err) });
      else if (message.t === "answer") this.port?.postMessage({ t: "answer", n: message.n, error: "the answer cannot be sent" });
    }
  }

  private answer(message: { n: number; value?: unknown; error?: string }) {
    const w = this.waiting.get(message.n);
    if (!w) return;
    this.waiting.delete(message.n);
    if (message.error !== undefined) w.reject(new Error(message.error));
    else w.resolve(message.value);
  }

  private async take(message: Wire) {
    if (typeof message !== "object" || message === null) return;
    if (message.t === "answer") return this.answer(message);
    if (message.t !== "call" && message.t !== "note") return;
    const handler = typeof message.name === "string" ? this.handlers.get(message.name) : undefined;
    if (message.t === "note") {
      try {
        await handler?.(message.arg);
      } catch {
        // A notice wants no answer; its failure stays on this side.
      }
      return;
    }
    if (!handler) return this.send({ t: "answer", n: message.n, error: `nothing answers ${String(message.name)}` });
    try {
      this.send({ t: "answer", n: message.n, value: await handler(message.arg) });
    } catch (err) {
      this.send({ t: "answer", n: message.n, error: err instanceof Error ? err.message : String(err) });
    }
  }
}

// The origin of plugin id's frames: a host of its own below the window's
// scheme ("quorl://<id>.plugin"), or below "localhost" with the scheme and
// port of an HTTP serving of the page ("https://<id>.plugin.localhost:<port>").
export function frameOrigin(id: string, at: Location | URL = location): string {
  if (at.protocol === "quorl:") return `quorl://${id}.plugin`;
  return `${at.protocol}//${id}.plugin.localhost${at.port ? `:${at.port}` : ""}`;
}

// The origin of the page that hosts the frame at `at`: the window's own
// host for a plugin host of it, else the frame's own origin.
export function appOrigin(at: Location | URL = location): string {
  if (at.protocol === "quorl:" && at.hostname.endsWith(".plugin")) return "quorl://app";
  if (at.hostname.endsWith(".plugin.localhost")) return `${at.protocol}//127.0.0.1${at.port ? `:${at.port}` : ""}`;
  return at.origin;
}

// The message a frame sends its parent once it listens, and the one that
// hands it its end of the channel.
const kReady = "quorl-frame-ready";
const kPort = "quorl-frame-port";
// What a bar's view frame posts its parent as the user presses in it. Its
// word alone proves nothing: the page takes it only while its own document
// shows the frame's element pressed (:active), which only the user's
// pointer makes. The channel's messages take too long for that: the press
// is over when they arrive.
export const kPressed = "quorl-frame-pressed";

// The frame tag's sandbox: scripts, at the frame's own origin (which is not
// the page's), forms and downloads; never the top window's navigation.
export const kFrameSandbox = "allow-scripts allow-same-origin allow-forms allow-downloads";

export interface OpenedFrame {
  frame: HTMLIFrameElement;
  // The channel once the frame took it, with what init handed it.
  channel: Promise<Channel>;
  close: () => void;
}

// Makes a frame of plugin id's origin and hands it the channel and init
// once it says it is ready; a message from another window, or from this one
// at another origin, is not listened to. The frame is not yet in the page:
// the caller places it. With after, the channel waits for it as well (and
// is never handed when it fails): the frame loads its document and modules
// meanwhile, but its front-end starts only then.
export function openFrame(id: string, init: Record<string, unknown>, after?: Promise<unknown>): OpenedFrame {
  const origin = frameOrigin(id);
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", kFrameSandbox);
  frame.dataset.pluginFrame = id;
  frame.title = id;
  // What it starts with goes in its name too, which its document reads as it
  // loads: its front-end then starts without waiting for the page to hear it
  // and hand the channel (a round trip between two processes), and sends what
  // it has for the page once the channel comes. Not when it must wait for
  // after, nor when init holds what JSON does not carry as it is.
  const named = after ? undefined : plainJson(init);
  if (named !== undefined) frame.name = kNamed + named;
  frame.src = `${origin}/frame.html`;
  let listener: ((event: MessageEvent) => void) | undefined;
  let channel: Channel | undefined;
  let asked = false;
  let closed = false;
  const opened = new Promise<Channel>((resolve) => {
    const hand = () => {
      const to = frame.contentWindow;
      if (closed || !to) return;
      const pipe = new MessageChannel();
      channel = new Channel(pipe.port1);
      to.postMessage({ quorl: kPort, init }, origin, [pipe.port2]);
      resolve(channel);
    };
    listener = (event: MessageEvent) => {
      if (event.source !== frame.contentWindow || event.origin !== origin) return;
      if ((event.data as { quorl?: string } | null)?.quorl !== kReady || asked) return;
      asked = true;
      if (after) after.then(hand, () => undefined);
      else hand();
    };
    window.addEventListener("message", listener);
  });
  const close = () => {
    closed = true;
    if (listener) window.removeEventListener("message", listener);
    channel?.close();
  };
  return { frame, channel: opened, close };
}

// The start of a frame's name that carries its init.
const kNamed = "quorl-frame-init:";

// value as JSON when JSON gives it back as it is (plain objects, arrays,
// strings, finite numbers, booleans, null), else undefined.
export function plainJson(value: unknown): string | undefined {
  const plain = (v: unknown, depth: number): boolean => {
    if (depth > 64) return false;
    if (v === null || typeof v === "string" || typeof v === "boolean") return true;
    if (typeof v === "number") return Number.isFinite(v);
    if (typeof v !== "object") return false;
    if (Array.isArray(v)) return v.every((x) => plain(x, depth + 1));
    const proto = Object.getPrototypeOf(v);
    if (proto !== Object.prototype && proto !== null) return false;
    return Object.values(v as Record<string, unknown>).every((x) => x === undefined || plain(x, depth + 1));
  };
  return plain(value, 0) ? JSON.stringify(value) : undefined;
}

// In a frame: the init its name carries, once (the name is cleared), when it
// is one for plugin id's frame.
export function takeNamedInit(id: string): Record<string, unknown> | undefined {
  const name = window.name;
  if (!name.startsWith(kNamed)) return undefined;
  window.name = "";
  try {
    const init = JSON.parse(name.slice(kNamed.length)) as unknown;
    if (init === null || typeof init !== "object" || Array.isArray(init)) return undefined;
    return (init as Record<string, unknown>).plugin === id ? (init as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

// In a frame: waits for the page's channel, taking it only from the parent
// window at the app's origin, and tells the parent it is ready. Given a
// channel made without a port (a frame started from its name's init), the
// port goes to it.
export function acceptChannel(into?: Channel): Promise<{ channel: Channel; init: Record<string, unknown> }> {
  const from = appOrigin();
  return new Promise((resolve) => {
    const listener = (event: MessageEvent) => {
      if (event.source !== window.parent || event.origin !== from) return;
      const data = event.data as { quorl?: string; init?: Record<string, unknown> } | null;
      if (data?.quorl !== kPort || event.ports.length !== 1) return;
      window.removeEventListener("message", listener);
      into?.attach(event.ports[0]);
      resolve({ channel: into ?? new Channel(event.ports[0]), init: data.init ?? {} });
    };
    window.addEventListener("message", listener);
    window.parent.postMessage({ quorl: kReady }, from);
  });
}

// The style elements that carry the window's look (theme, light or dark,
// sizes), by name and text, as the page's head holds them.
export function lookOf(doc: Document = document): Record<string, string> {
  const out: Record<string, string> = {};
  for (const el of doc.head.querySelectorAll<HTMLStyleElement>("style[data-appearance]")) out[el.dataset.appearance ?? ""] = el.textContent ?? "";
  return out;
}

// Writes the look into the frame's head, in the page's order.
export function applyLookTexts(texts: Record<string, string>, doc: Document = document) {
  for (const [name, text] of Object.entries(texts)) {
    let el = doc.head.querySelector<HTMLStyleElement>(`style[data-appearance="${CSS.escape(name)}"]`);
    if (!el) {
      el = doc.createElement("style");
      el.dataset.appearance = name;
      doc.head.append(el);
    }
    if (el.textContent !== text) el.textContent = text;
  }
}

// Calls changed whenever the page's look changes; answers its end.
export function followLook(changed: (texts: Record<string, string>) => void, doc: Document = document): () => void {
  let last = JSON.stringify(lookOf(doc));
  const observer = new MutationObserver(() => {
    const now = JSON.stringify(lookOf(doc));
    if (now === last) return;
    last = now;
    changed(JSON.parse(now) as Record<string, string>);
  });
  observer.observe(doc.head, { childList: true, subtree: true, characterData: true });
  return () => observer.disconnect();
}

// The keys a frame hands the page when nothing in the frame took them: those
// with Ctrl, Meta or Alt, the function keys and Escape; not the editing keys
// (copy, cut, paste, select all, undo, redo), which stay the frame's.
export function forwardsKey(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey" | "defaultPrevented">): boolean {
  if (event.defaultPrevented) return false;
  if ((event.ctrlKey || event.metaKey) && !event.altKey && /^[acvxyz]$/i.test(event.key)) return false;
  return event.ctrlKey || event.metaKey || event.altKey || event.key === "Escape" || /^F\d{1,2}$/.test(event.key);
}

export interface ForwardedKey {
  key: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat: boolean;
}

export function forwardedKey(event: ForwardedKey): ForwardedKey {
  const { key, code, ctrlKey, shiftKey, altKey, metaKey, repeat } = event;
  return { key, code, ctrlKey, shiftKey, altKey, metaKey, repeat };
}

export const isModifier = (key: string) => ["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock"].includes(key);

// The keys typed right after a key a frame handed the page that the frame
// sends on rather than takes: typing (a character, Enter, Backspace), no
// command.
export function passesOn(key: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): boolean {
  if (key.ctrlKey || key.metaKey || key.altKey) return false;
  return [...key.key].length === 1 || key.key === "Enter" || key.key === "Backspace";
}

// A key as a frame's channel carried it, undefined for anything else: the
// frame posts what it likes.
export function carriedKey(value: unknown): ForwardedKey | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const v = value as Record<string, unknown>;
  if (typeof v.key !== "string" || v.key.length > 32 || typeof v.code !== "string" || v.code.length > 32) return undefined;
  const flag = (name: string) => v[name] === true;
  return { key: v.key, code: v.code, ctrlKey: flag("ctrlKey"), shiftKey: flag("shiftKey"), altKey: flag("altKey"), metaKey: flag("metaKey"), repeat: flag("repeat") };
}

// Dropped or pasted data as the channel can carry it: each text type's
// text and the files.
export interface CarriedData {
  types: string[];
  texts: Record<string, string>;
  files: File[];
}

export function carried(data: DataTransfer): CarriedData {
  const types = [...data.types];
  const texts: Record<string, string> = {};
  for (const type of types) if (type !== "Files") texts[type] = data.getData(type);
  return { types, texts, files: [...data.files] };
}

// The data again as a DataTransfer, for the handler that reads one.
export function uncarried(data: CarriedData): DataTransfer {
  const out = new DataTransfer();
  for (const [type, text] of Object.entries(data.texts ?? {})) out.setData(type, String(text));
  for (const file of data.files ?? []) if (file instanceof File) out.items.add(file);
  return out;
}
