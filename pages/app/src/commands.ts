// The application's own commands: ids begin "app:" and each is offered while
// its "when" condition holds over the page's context.
export interface WhenContext {
  vaultOpen: boolean;
  tabOpen: boolean;
  noteTab: boolean;
  panes: number;
}
export interface AppCommand {
  id: string;
  title: string;
  keys?: string;
  when?: (ctx: WhenContext) => boolean;
}

export const appCommands: AppCommand[] = [
  { id: "app:search", title: "Search notes", keys: "Ctrl+Shift+F", when: (c) => c.vaultOpen },
  { id: "app:close-tab", title: "Close tab", keys: "Ctrl+W", when: (c) => c.tabOpen },
  { id: "app:save", title: "Save note", keys: "Ctrl+S", when: (c) => c.noteTab },
  { id: "app:reload-note", title: "Reload note from disk", when: (c) => c.noteTab },
  { id: "app:detach-tab", title: "Move tab to a new window", when: (c) => c.tabOpen },
  { id: "app:split-pane", title: "Split pane", when: (c) => c.vaultOpen },
  { id: "app:close-pane", title: "Close pane", when: (c) => c.panes > 1 },
  { id: "app:switch-vault", title: "Switch vault…" },
  { id: "app:settings", title: "Open settings", keys: "Ctrl+," },
  { id: "app:plugins", title: "Open plugins" },
  { id: "app:connections", title: "Open connections" },
];

export function offered(ctx: WhenContext): AppCommand[] {
  return appCommands.filter((c) => !c.when || c.when(ctx));
}

export const keyList: { keys: string; what: string }[] = [
  { keys: "Ctrl+K", what: "Command palette" },
  { keys: "Ctrl+Shift+F", what: "Search notes" },
  { keys: "Ctrl+S", what: "Save note" },
  { keys: "Ctrl+W", what: "Close tab" },
];
