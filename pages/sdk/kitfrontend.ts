// What a plugin front-end registers and what the window lends it: the
// records the front-end host keeps, apart from the host itself, so that the
// kit's pieces built on them (readers, file texts, model engines) need not
// import the kit that exports them.
import type { JSX } from "solid-js";
import type { Task } from "@quorl/quorl";
import type { Placement } from "./kitcore";

export interface TabKind<S = unknown> {
  name: string;
  title?: string;
  display?: Placement;
  // place: where a tab the window kept stood, as place() wrote it.
  open: (tab: { id: string; vault?: string; path?: string; place?: string }) => S;
  render: (state: S) => JSX.Element;
  // The tab's title for the path it shows; the path's last part without
  // ".md" when absent.
  titleFor?: (path: string) => string;
  destroy?: (state: S, id: string) => void;
  onKey?: (state: S, event: KeyboardEvent) => boolean;
  // Writes the tab's unsaved edits before the window closes or the program
  // quits; "unsaved" keeps the window open.
  flush?: (state: S) => Promise<"nothing" | "written" | "unsaved">;
  // Where the tab stands in what it shows (a reader's page, say), kept with
  // the tab for the window's tools to read.
  place?: (state: S) => string;
  // Shows a search hit inside what the tab shows (a word of a reader's
  // document): the selector of the text segment at the match, the byte
  // range of the passage in the file's text and the words matched.
  reveal?: (state: S, at: SearchPlace) => void;
}
export interface SearchPlace {
  selector: string;
  start: number;
  end: number;
  text: string;
}
export interface RegisteredKind extends TabKind {
  pluginId: string;
}
export interface ViewOffer {
  pluginId: string;
  capability: string;
  render: (props: Record<string, unknown>) => JSX.Element;
}

// What a plugin's manifest lets its front-end register, by contribution kind,
// and the permissions it grants. The lists a window does not send are
// absent: a kind whose list is absent is refused as undeclared.
export interface Declared {
  tabKinds: string[];
  commands: string[];
  viewCapabilities: string[];
  readers?: { id: string; contentTypes: string[] }[];
  settingsViews?: string[];
  // Each settings view's title, by id.
  settingsViewTitles?: Record<string, string>;
  // Each slot entry that places a view: the slot and the view's id.
  slots?: { slot: string; view: string }[];
  // Each slot entry that places one of the plugin's own commands (the files
  // pane's context menu, "fileTree.context", say), with its title and its
  // "when" condition.
  slotCommands?: { slot: string; command: string; title: string; when: string }[];
  // The data types of each drop handler.
  dropHandlers?: string[][];
  // The JSON APIs its backend serves, by service name.
  services?: string[];
  permissions?: string[];
  // The one permission a declared command needs, by command id.
  commandPermissions?: Record<string, string>;
  // The window services its front-end calls ("quorl.v1.<Service>/<Method>",
  // or a whole service).
  windowServices?: string[];
}

// The permission each kind of registration needs beyond its declaration: a
// reader shows vault files, a drop handler takes dropped data into the vault.
export const kReaderPermission = "vault:read";
export const kDropPermission = "vault:write";

export interface Reader<S = unknown> extends Omit<TabKind<S>, "name"> {
  // The reader's id as its manifest declares it.
  id: string;
}
export interface RegisteredReader extends RegisteredKind {
  readerId: string;
  contentTypes: string[];
}
export interface SettingsView {
  id: string;
  title?: string;
  render: () => JSX.Element;
}
export interface RegisteredSettingsView extends SettingsView {
  pluginId: string;
}
export interface SlotView {
  slot: string;
  view: string;
  render: () => JSX.Element;
}
export interface RegisteredSlotView extends SlotView {
  pluginId: string;
}
// What a command is run on: the file a menu of the window was opened over
// (the files pane's, say); none from the palette. paths, when told, are the
// files selected with it (path first) that the command's condition allows.
export interface CommandTarget {
  path: string;
  paths?: string[];
}
export interface FrontendCommand {
  id: string;
  title?: string;
  run: (target?: CommandTarget) => void | Promise<void>;
}
export interface RegisteredCommand extends FrontendCommand {
  pluginId: string;
}
export interface DropHandler {
  types: string[];
  drop: (data: DataTransfer) => void | Promise<void>;
}
export interface RegisteredDropHandler extends DropHandler {
  pluginId: string;
}

// What the main page lends its front-ends beside the registrations; another
// window (the flashcards one) lends none of it, so each member may be absent.
// A command a slot offers over one file, ready to run on it.
export interface SlotItem {
  id: string;
  label: string;
  run: () => void;
}

export interface PageHooks {
  // Opens a vault file as the page does (a note in the note tab, another
  // file in its reader), at a search hit's place when given.
  files?: {
    open: (path: string, at?: SearchPlace) => void;
    // Hears every change of the vault's files; answers its removal.
    onChange: (listener: (change: { paths: string[]; reload: boolean }) => void) => () => void;
  };
  search?: {
    // Runs a query of the query language in the search box.
    show: (query: string) => void;
    // What the search box holds, and whether it runs it as a query.
    current: () => { text: string; isQuery: boolean };
  };
  // The commands the plugins' manifests place in a slot that a plugin's
  // view draws (a reader's toolbar, "reader.toolbar"), whose conditions
  // allow the file; each runs on it.
  slotItems?: (slot: string, path: string) => SlotItem[];
}

export interface FrontendContext extends PageHooks {
  id: string;
  identity: Record<string, string>;
  tabKinds: { register: (kind: TabKind<any>) => () => void; closeTab: (id: string) => void };
  views: { offer: (capability: string, render: ViewOffer["render"]) => () => void };
  readers: { register: (reader: Reader<any>) => () => void };
  settingsViews: { register: (view: SettingsView) => () => void };
  slots: { register: (view: SlotView) => () => void };
  commands: { register: (command: FrontendCommand) => () => void; [more: string]: unknown };
  dropHandlers: { register: (handler: DropHandler) => () => void };
  // A method of a JSON API of the plugin's backend: its answer, or its
  // failure as an error. stream reads an event-stream method: each event's
  // record in turn, until the backend ends it (an "error" event throws) or
  // signal aborts it.
  api: {
    call: (service: string, method: string, request?: unknown) => Promise<unknown>;
    stream: (service: string, method: string, request?: unknown, signal?: AbortSignal) => AsyncIterable<unknown>;
  };
  // The window's tasks as it last listed them; absent where it lists none.
  tasks?: () => Task[];
  [more: string]: unknown;
}
