// The runtime of a plugin's frame: takes the page's channel, loads the
// plugin's front-end from the frame's own origin and runs its activate with
// the same context a front-end has in the page. The hidden frame reports
// each registration to the page and runs its commands and drop handlers
// when the page asks; a view frame draws the one view it was opened for.
//
// It imports nothing that must run first: as soon as the frame's document
// is parsed it says it is ready, so that the page hands it the channel, and
// asks for the plugin's module; of the shared modules (which frame.html
// preloads) it needs only Solid, and the rest are evaluated only for a
// front-end that imports them. What it starts with usually comes in its
// name as well: it starts the front-end then without waiting for the channel.
import { acceptChannel, appOrigin, applyLookTexts, Channel, forwardedKey, forwardsKey, isModifier, kPressed, passesOn, takeNamedInit, uncarried, type CarriedData, type ForwardedKey } from "./frames";
import { frontendApi, frontendContext, kNoSuchCommand, kNoSuchView, type Member } from "./frontendcontext";
import type { FrameView } from "@quorl/kit";
import type { Declared } from "./kitfrontend";

// The flashcards window's vaults and the one its tab shows.
interface VaultState {
  vaults: { id: string; name: string }[];
  current?: string;
}

interface Init {
  plugin: string;
  declared?: Declared;
  identity: Record<string, string>;
  lends: string[];
  state: { tasks?: unknown[]; active?: unknown; search?: unknown; vaults?: VaultState };
  look: Record<string, string>;
  view?: FrameView;
  // A tab's frame: what its plugin's tabs stored, as the page keeps it.
  storage?: Record<string, string>;
}

// The storage a tab's frame lends its front-end as localStorage: the
// browser may refuse a frame of another site its own (a third party's),
// so the page keeps it for the plugin, told of each change.
function pageStorage(channel: Channel, stored: Record<string, string>): Storage {
  const items = new Map(Object.entries(stored ?? {}).filter(([, v]) => typeof v === "string"));
  const tell = (key: string, value: string | null) => channel.note("store", { key, value });
  return {
    get length() {
      return items.size;
    },
    key: (index: number) => [...items.keys()][index] ?? null,
    getItem: (key: string) => items.get(String(key)) ?? null,
    setItem: (key: string, value: string) => {
      items.set(String(key), String(value));
      tell(String(key), String(value));
    },
    removeItem: (key: string) => {
      items.delete(String(key));
      tell(String(key), null);
    },
    clear: () => {
      for (const key of items.keys()) tell(key, null);
      items.clear();
    },
  };
}

// What a registration tells the page: its plain fields, never its code.
function described(member: Member, reg: Record<string, any>): Record<string, unknown> {
  switch (member) {
    case "commands":
      return { id: reg.id, title: reg.title };
    case "dropHandlers":
      return { types: [...(reg.types ?? [])] };
    case "slots":
      return { slot: reg.slot, view: reg.view };
    case "settingsViews":
      return { id: reg.id, title: reg.title };
    case "views":
      return { capability: reg.capability };
    // A tab kind's or reader's fields, and which of its parts it has: the
    // page asks its tab's frame for those.
    case "tabKinds":
    case "readers":
      return {
        ...(member === "readers" ? { id: reg.id } : { name: reg.name }),
        title: reg.title,
        display: reg.display === undefined ? undefined : structuredClone(reg.display),
        parts: ["flush", "place", "reveal"].filter((part) => typeof reg[part] === "function"),
      };
    default:
      return {};
  }
}

// The window's context as the page lends it over the channel: calls for
// what acts, copies kept here for what is read at once.
function lentContext(channel: Channel, init: Init, createSignal: typeof import("solid-js").createSignal): Record<string, unknown> {
  const lends = new Set(init.lends ?? []);
  // Each copy apart, and changed only when what it says does: the page
  // sends all three whenever one changes (a task's progress, say), and a
  // view that follows the focused tab must not hear of every task's step.
  const text = (v: unknown) => JSON.stringify(v, (_, x) => (typeof x === "bigint" ? `${x}n` : x));
  const same = (a: unknown, b: unknown) => text(a) === text(b);
  const copy = <K extends keyof Init["state"]>(key: K) => createSignal<Init["state"][K]>(init.state?.[key], { equals: same });
  const copies = { tasks: copy("tasks"), active: copy("active"), search: copy("search"), vaults: copy("vaults") };
  const vaultWatchers = new Set<(state: VaultState) => void>();
  const vaultsNow = (): VaultState => copies.vaults[0]() ?? { vaults: [] };
  channel.on("state", (next: Init["state"] | undefined) => {
    copies.tasks[1](() => next?.tasks);
    copies.active[1](() => next?.active);
    copies.search[1](() => next?.search);
    const had = vaultsNow();
    copies.vaults[1](() => next?.vaults);
    if (!same(had, vaultsNow())) vaultWatchers.forEach((watch) => watch(vaultsNow()));
  });
  const ask = (name: string) => (lends.has(name) ? (...args: unknown[]) => channel.call("lent", { name, args }) : undefined);
  const listeners = new Set<(change: { paths: string[]; reload: boolean }) => void>();
  channel.on("files", (change) => listeners.forEach((l) => l(change)));
  const given: Record<string, unknown> = {
    identity: init.identity ?? {},
    closeTab: ask("closeTab"),
    tabs: {
      // A tab's frame tells its place first, for the page to keep.
      placeChanged: lends.has("tabs.placeChanged")
        ? () => {
            if (placeOf) channel.note("place", placeOf());
            return channel.call("lent", { name: "tabs.placeChanged", args: [] });
          }
        : undefined,
      open: ask("tabs.open"),
      openBeside: ask("tabs.openBeside"),
      active: lends.has("tabs.active") ? () => copies.active[0]() : undefined,
    },
  };
  if (lends.has("tasks")) given.tasks = () => copies.tasks[0]() ?? [];
  // The commands placed in a slot the front-end draws (a reader's toolbar),
  // as the page keeps telling them for each slot and file asked for; each
  // runs in the page.
  if (lends.has("slotItems")) {
    const [items, setItems] = createSignal<Record<string, { id: string; label: string }[]>>({});
    channel.on("slotItems", ({ key, items: now }: { key: string; items: { id: string; label: string }[] }) => setItems((had) => ({ ...had, [key]: now })));
    const asked = new Set<string>();
    given.slotItems = (slot: string, path: string) => {
      const key = JSON.stringify([slot, path]);
      if (!asked.has(key)) {
        asked.add(key);
        channel.note("watchSlot", { slot, path });
      }
      return (items()[key] ?? []).map((item) => ({ ...item, run: () => void channel.call("lent", { name: "slotItems.run", args: [slot, path, item.id] }) }));
    };
  }
  if (lends.has("vaults.state")) {
    given.vaults = {
      state: vaultsNow,
      watch: (watch: (state: VaultState) => void) => {
        vaultWatchers.add(watch);
        watch(vaultsNow());
        return () => vaultWatchers.delete(watch);
      },
      switchTo: ask("vaults.switchTo") ?? (() => {}),
    };
  }
  if (lends.has("program")) given.program = ask("program");
  if (lends.has("settings.show")) given.showSettingsView = ask("settings.show");
  if (lends.has("performance.read")) given.performance = { read: ask("performance.read"), write: ask("performance.write") };
  if (lends.has("files.open") || lends.has("files.onChange")) {
    given.files = {
      open: ask("files.open") ?? (() => {}),
      onChange: (listener: (change: { paths: string[]; reload: boolean }) => void) => {
        listeners.add(listener);
        channel.note("watch");
        return () => listeners.delete(listener);
      },
    };
  }
  if (lends.has("search.show") || lends.has("search.current")) {
    given.search = { show: ask("search.show") ?? (() => {}), current: () => copies.search[0]() ?? { text: "", isQuery: false } };
  }
  return given;
}

// The root a view frame draws into; a bar's view is as wide as it draws.
// What a bar's view draws beyond its place (a panel it opens above the bar)
// is its reach: the box of all it draws, from the root's corner, which the
// page may let the frame cover; the root then stands where it stays inside.
function viewRoot(view: Exclude<FrameView, { member: "tabKinds" | "readers" }>): HTMLElement {
  const root = document.createElement("div");
  root.dataset.frameView = view.member === "slots" ? `${view.slot}/${view.view}` : view.member === "views" ? `views/${view.capability}` : view.id;
  const bar = view.member === "slots" && /^(titleBar|statusBar)/.test(view.slot);
  if (bar) {
    root.style.width = "max-content";
    root.style.position = "relative";
    // The page may let the frame reach beyond its place on a press in it,
    // of which it hears nothing when the focus was in another frame.
    window.addEventListener(
      "pointerdown",
      (event) => {
        if (event.isTrusted) window.parent.postMessage({ quorl: kPressed }, appOrigin());
      },
      true,
    );
  }
  // A capability's view is as wide as it draws, within the frame's most.
  const live = view.member === "views";
  if (live) {
    root.style.width = "max-content";
    root.style.maxWidth = "100vw";
  }
  // The width it draws at when nothing bounds it, which it says: bounded by
  // its frame, it would say no more than the width it was given (none, as
  // its frame starts), and never be given more as what it draws grows. The
  // page's place bounds the frame, and the view wraps within that.
  const unbounded = () => {
    root.style.maxWidth = "none";
    const width = root.getBoundingClientRect().width;
    root.style.maxWidth = "100vw";
    return width;
  };
  document.body.append(root);
  let said = "";
  const size = () => {
    const box = root.getBoundingClientRect();
    let reach: { left: number; top: number; right: number; bottom: number } | undefined;
    if (bar) {
      let [left, top, right, bottom] = [box.left, box.top, box.right, box.bottom];
      for (const el of root.querySelectorAll("*")) {
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        [left, top, right, bottom] = [Math.min(left, r.left), Math.min(top, r.top), Math.max(right, r.right), Math.max(bottom, r.bottom)];
      }
      reach = { left: left - box.left, top: top - box.top, right: right - box.left, bottom: bottom - box.top };
      const [x, y] = [`${-reach.left}px`, `${-reach.top}px`];
      if (root.style.left !== x) root.style.left = x;
      if (root.style.top !== y) root.style.top = y;
    }
    const now = JSON.stringify({ width: live ? unbounded() : box.width, height: box.height, reach });
    if (now === said) return;
    said = now;
    channelOf?.note("size", JSON.parse(now));
  };
  new ResizeObserver(size).observe(root);
  if (bar) new MutationObserver(size).observe(root, { childList: true, subtree: true, attributes: true, characterData: true });
  // Not its attributes: measuring it sets one of its own.
  else if (live) new MutationObserver(size).observe(root, { childList: true, subtree: true, characterData: true });
  return root;
}

let channelOf: Channel | undefined;
// A tab's frame: its tab's place as its kind tells it now.
let placeOf: (() => string) | undefined;

const isTab = (view: FrameView | undefined): view is Extract<FrameView, { member: "tabKinds" | "readers" }> =>
  view?.member === "tabKinds" || view?.member === "readers";

// Draws the one tab a tab's frame was opened for, filling the frame, and
// answers the page's asks of its kind: its title, place, unsaved edits, a
// search hit to show, a move to another path.
function drawTab(
  channel: Channel,
  view: Extract<FrameView, { member: "tabKinds" | "readers" }>,
  reg: Record<string, any>,
  solid: { createRoot: typeof import("solid-js").createRoot; render: typeof import("solid-js/web").render },
) {
  const { createRoot, render } = solid;
  const tab = { ...view.tab };
  const scope = createRoot((dispose) => ({ state: reg.open(tab), dispose }));
  const state = scope.state as Record<string, any>;
  placeOf = typeof reg.place === "function" ? () => String(reg.place(state) ?? "") : undefined;
  const titled = () => typeof reg.titleFor === "function" && channel.note("title", String(reg.titleFor(tab.path ?? "")));
  titled();
  channel.on("flush", async () => (typeof reg.flush === "function" ? await reg.flush(state) : "nothing"));
  channel.on("reveal", (at) => reg.reveal?.(state, at));
  channel.on("moveTo", (path: unknown) => {
    if (typeof path !== "string") return;
    tab.path = path;
    state?.moveTo?.(path);
    titled();
  });
  channel.on("destroy", () => {
    reg.destroy?.(state, tab.id);
    scope.dispose();
  });
  // The keys its kind takes while the focus is in the frame.
  if (typeof reg.onKey === "function") window.addEventListener("keydown", (event) => reg.onKey(state, event) && event.preventDefault(), true);
  const root = document.createElement("div");
  root.dataset.frameView = `${view.member}/${view.name}`;
  root.style.height = "100vh";
  document.body.style.margin = "0";
  // Drawn before it joins the document: the field it asks the focus for
  // (autofocus, which the browser refuses a frame of another origin, and
  // says so) is kept here instead, for when the page focuses the frame.
  render(() => reg.render(state), root);
  let asked = root.querySelector<HTMLElement>("[autofocus]") ?? undefined;
  for (const el of root.querySelectorAll("[autofocus]")) el.removeAttribute("autofocus");
  document.body.append(root);
  // So is the field the tab last asked the focus for as it drew another
  // screen (a picker shown again): WebKit refuses it that focus until the
  // page focuses the frame or the user acts in it, and then it is the place.
  const focusOf = HTMLElement.prototype.focus;
  HTMLElement.prototype.focus = function (this: HTMLElement, options?: FocusOptions) {
    if (root.contains(this)) asked = this;
    focusOf.call(this, options);
  };
  // Focused from the page (its pane's focus), the frame puts the focus on
  // the tab's own focusable place, where its keys are heard: that field,
  // else its first place in the tab order.
  const nowhere = () => document.activeElement === document.body || document.activeElement === null;
  const placeOfFocus = () => (asked?.isConnected ? asked : root.querySelector<HTMLElement>('[tabindex]:not([tabindex="-1"])'));
  let waiting: MutationObserver | undefined;
  const focusPlace = () => {
    if (!nowhere()) return;
    const place = placeOfFocus();
    if (place) return place.focus();
    // The tab draws its place later (a reader once it has read its file):
    // it takes the focus then, unless the focus went elsewhere meanwhile.
    waiting?.disconnect();
    const watch = (waiting = new MutationObserver(() => {
      if (!nowhere() || !document.hasFocus()) return watch.disconnect();
      const later = placeOfFocus();
      if (!later) return;
      watch.disconnect();
      later.focus();
    }));
    watch.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["tabindex"] });
  };
  window.addEventListener("focus", focusPlace);
  if (document.hasFocus()) focusPlace();
  // WebKit lets a frame of another origin put the focus on its elements
  // only while the user acts in it: a key pressed with the focus on the
  // frame's body (the pane focused it, but the tab could not take it then)
  // puts it on the tab's place now and goes there.
  window.addEventListener(
    "keydown",
    (event) => {
      if (!event.isTrusted || !nowhere()) return;
      const place = placeOfFocus();
      if (!place) return;
      place.focus();
      if (document.activeElement !== place) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const { key, code, ctrlKey, shiftKey, altKey, metaKey, repeat } = event;
      place.dispatchEvent(new KeyboardEvent("keydown", { key, code, ctrlKey, shiftKey, altKey, metaKey, repeat, bubbles: true, cancelable: true }));
    },
    true,
  );
  // The pane's focus may have reached the frame before its tab was drawn:
  // the page says so once the frame started.
  channel.on("focusTab", focusPlace);
  // A key pressed in the page while it shows the tab, which a page hands on
  // (the flashcards window's, whose keys are its one tab's), goes to what
  // has the focus here, as if pressed here.
  channel.on("pageKey", (key: Record<string, unknown> | null) => {
    if (typeof key !== "object" || key === null || typeof key.key !== "string") return;
    const flag = (name: string) => key[name] === true;
    const at = document.activeElement ?? document.body;
    at.dispatchEvent(
      new KeyboardEvent("keydown", {
        key: key.key,
        code: typeof key.code === "string" ? key.code : "",
        ctrlKey: flag("ctrlKey"),
        shiftKey: flag("shiftKey"),
        altKey: flag("altKey"),
        metaKey: flag("metaKey"),
        repeat: flag("repeat"),
        bubbles: true,
        cancelable: true,
      }),
    );
  });
}

// How long after a key handed to the window what is typed here is sent on
// at most, when the window does not say where its focus went.
const kPassingMs = 2000;

// A key the frame sent on that the window left here, typed where the focus
// is: into a field as typing would, else pressed again.
function typeHere(key: ForwardedKey) {
  const at = document.activeElement ?? document.body;
  const editable = at instanceof HTMLInputElement || at instanceof HTMLTextAreaElement || (at instanceof HTMLElement && at.isContentEditable);
  if (editable && key.key !== "Enter") {
    if (key.key === "Backspace") document.execCommand("delete");
    else document.execCommand("insertText", false, key.key);
    return;
  }
  at.dispatchEvent(new KeyboardEvent("keydown", { ...key, bubbles: true, cancelable: true }));
}

// The plugin whose host the frame is at, so that its module is asked for
// while the page hands over the channel.
function pluginOfHost(): string {
  const host = location.hostname;
  for (const suffix of [".plugin.localhost", ".plugin"]) if (host.endsWith(suffix)) return host.slice(0, -suffix.length);
  return "";
}
const moduleOf = (id: string) => import(/* @vite-ignore */ `/plugin/${encodeURIComponent(id)}/dist/index.js`);
const early = pluginOfHost() ? moduleOf(pluginOfHost()) : undefined;
// Handled where it is awaited.
early?.catch(() => undefined);
// Started from what its name carries, the front-end does not wait for the
// channel: what it sends the page is held until the channel comes.
const named = pluginOfHost() ? takeNamedInit(pluginOfHost()) : undefined;
const pending = named ? new Channel() : undefined;
const accepted = acceptChannel(pending);
const shared = Promise.all([import("solid-js"), import("solid-js/web")]);
shared.catch(() => undefined);

// A failure's words, as the page words it (a call's failure without its
// code); the window's clients are loaded for it only on a failure.
async function errorText(err: unknown): Promise<string> {
  try {
    return (await import("@quorl/quorl")).errorText(err);
  } catch {
    return err instanceof Error ? err.message : String(err);
  }
}

async function run() {
  const { channel, init: raw } = pending && named ? { channel: pending, init: named } : await accepted;
  channelOf = channel;
  const init = raw as unknown as Init;
  applyLookTexts(init.look ?? {});
  channel.on("look", (texts) => applyLookTexts(texts ?? {}));
  // The window's state as it changes while the shared modules load.
  channel.on("state", (next) => (init.state = (next as Init["state"]) ?? {}));
  let loaded: Awaited<typeof shared>;
  try {
    loaded = await shared;
  } catch (err) {
    return channel.note("started", await errorText(err));
  }
  const [{ createSignal, createRoot }, { render }] = loaded;
  const id = String(init.plugin ?? "");
  const view = init.view;
  const handles = new Map<number, Record<string, any>>();
  let next = 1;
  const drawn: { member: Member; reg: Record<string, any> }[] = [];
  const add = (member: Member, reg: Record<string, any>) => {
    // A view frame keeps the registrations to itself and draws its view.
    if (view) {
      const entry = { member, reg };
      drawn.push(entry);
      return () => void drawn.splice(drawn.indexOf(entry), 1);
    }
    const handle = next++;
    handles.set(handle, reg);
    channel.note("register", { member, entry: described(member, reg), handle });
    return () => {
      if (handles.delete(handle)) channel.note("unregister", { handle });
    };
  };
  channel.on("run", ({ handle, target }) => handles.get(handle)?.run?.(target));
  // A view frame runs the plugin's commands while it is drawn, on the state
  // its view shows; it tells whether the command put the focus on something
  // of its view, once what the command set going has run.
  channel.on("command", async ({ id: command, target }: { id: string; target?: unknown }) => {
    const entry = view ? drawn.find(({ member, reg }) => member === "commands" && reg.id === command) : undefined;
    if (!entry) throw new Error(kNoSuchCommand);
    // What the command focuses, heard as it asks: a frame without the
    // window's focus may not take it itself (WebKit leaves it where it was).
    let asked: HTMLElement | undefined;
    const focus = HTMLElement.prototype.focus;
    HTMLElement.prototype.focus = function (this: HTMLElement, options?: FocusOptions) {
      asked = this;
      focus.call(this, options);
    };
    try {
      await entry.reg.run?.(target);
      await new Promise((resolve) => setTimeout(resolve, 0));
    } finally {
      HTMLElement.prototype.focus = focus;
    }
    const at = document.activeElement;
    focused = at instanceof HTMLElement && at !== document.body ? at : asked?.isConnected ? asked : undefined;
    return { focused: focused !== undefined };
  });
  // A press in the page, outside the frame, is one outside its views too
  // (a panel a bar's view opened closes on it).
  const pressedOutside = () => document.documentElement.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
  channel.on("outside", pressedOutside);
  // So is the focus leaving this frame for another plugin's frame, of which
  // the page hears nothing.
  window.addEventListener("blur", pressedOutside);
  // The page's focusing the frame leaves the focus on its body: back to what
  // the command focused.
  let focused: HTMLElement | undefined;
  channel.on("refocus", () => {
    const target = focused;
    focused = undefined;
    if (!target?.isConnected) return;
    target.focus();
    // The page's focusing of this frame may arrive after this message (a
    // frame of another process hears of it another way), and it leaves the
    // focus on the body: the first time it does, the focus goes back.
    target.addEventListener(
      "blur",
      (event) => {
        if (event.relatedTarget !== null) return;
        queueMicrotask(() => {
          if (target.isConnected && document.hasFocus() && document.activeElement === document.body) target.focus();
        });
      },
      { once: true },
    );
  });
  channel.on("drop", ({ handle, data }: { handle: number; data: CarriedData }) => handles.get(handle)?.drop?.(uncarried(data)));
  // A key handed to the window may move the focus out of the frame
  // (Ctrl+Shift+F into its search box); what the user types right after it
  // reaches the frame until the focus has really gone, and is the window's:
  // it is sent on, not taken here, and "flushed" after the blur tells the
  // window that all of it was sent, so that it types it before what it
  // held of its own meanwhile. When the window says the key left the focus
  // here ("kept"), what was sent meanwhile is typed here. Each key handed
  // over is numbered, so that the answer is known to be of the last one (a
  // modifier pressed first is handed over too). A window that never
  // answers has the frame's keys back after a while.
  let passing: { at: number; since: number; keys: ForwardedKey[] } | undefined;
  let handed = 0;
  const keepHere = () => {
    const keys = passing?.keys ?? [];
    passing = undefined;
    for (const key of keys) typeHere(key);
  };
  window.addEventListener(
    "keydown",
    (event) => {
      if (passing && performance.now() - passing.since > kPassingMs) keepHere();
      if (!passing || !event.isTrusted || event.isComposing || !passesOn(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const key = forwardedKey(event);
      passing.keys.push(key);
      channel.note("typed", key);
    },
    true,
  );
  window.addEventListener("blur", () => {
    passing = undefined;
    channel.note("flushed");
  });
  channel.on("kept", (at: unknown) => {
    if (passing && at === passing.at) keepHere();
  });
  // The keys the frame's views do not take are the window's.
  window.addEventListener("keydown", (event) => {
    if (!forwardsKey(event)) return;
    const at = ++handed;
    channel.note("key", { ...forwardedKey(event), at });
    if (event.isTrusted && !isModifier(event.key)) passing = { at, since: performance.now(), keys: [] };
  });
  try {
    if (isTab(view)) Object.defineProperty(window, "localStorage", { configurable: true, value: pageStorage(channel, init.storage ?? {}) });
    const module = await (early && pluginOfHost() === id ? early : moduleOf(id));
    const activate = module.activate ?? module.default;
    if (typeof activate !== "function") throw new Error("the front-end exports no activate function");
    const ctx = frontendContext(id, init.declared, lentContext(channel, init, createSignal), add, frontendApi(id, init.declared, (input, options) => fetch(input, options)));
    await activate(ctx);
    if (isTab(view)) {
      const entry = drawn.find(({ member, reg }) => member === view.member && (member === "readers" ? reg.id : reg.name) === view.name);
      if (!entry) throw new Error(kNoSuchView);
      drawTab(channel, view, entry.reg, { createRoot, render });
    } else if (view?.member === "views") {
      const entry = drawn.find(({ member, reg }) => member === "views" && reg.capability === view.capability);
      if (!entry) throw new Error(kNoSuchView);
      // The props as the page last told them, each field read as it is drawn.
      const [props, setProps] = createSignal<Record<string, unknown>>(view.props ?? {});
      channel.on("props", (next: unknown) => {
        if (next !== null && typeof next === "object") setProps(() => next as Record<string, unknown>);
      });
      const live = new Proxy({} as Record<string, unknown>, {
        get: (_, key) => (typeof key === "string" ? props()[key] : undefined),
        has: (_, key) => typeof key === "string" && key in props(),
        ownKeys: () => Reflect.ownKeys(props()),
        getOwnPropertyDescriptor: (_, key) =>
          typeof key === "string" && key in props() ? { enumerable: true, configurable: true, value: props()[key] } : undefined,
      });
      const root = viewRoot(view);
      render(() => entry.reg.render(live), root);
    } else if (view) {
      const entry = drawn.find(({ member, reg }) =>
        view.member === "slots" ? member === "slots" && reg.slot === view.slot && reg.view === view.view : member === "settingsViews" && reg.id === view.id,
      );
      if (!entry) throw new Error(kNoSuchView);
      const root = viewRoot(view);
      render(() => entry.reg.render(), root);
    }
    channel.note("started", "");
  } catch (err) {
    channel.note("started", await errorText(err));
  }
}

void run();
