// The application's own commands: ids begin "app:" and each is offered while
// its "when" condition holds over the page's context.
export interface WhenContext {
  vaultOpen: boolean;
  tabOpen: boolean;
  noteTab: boolean;
  panes: number;
  // The program's main window is another window than this one.
  mainElsewhere?: boolean;
}
export interface AppCommand {
  id: string;
  title: string;
  keys?: string;
  when?: (ctx: WhenContext) => boolean;
}

export const appCommands: AppCommand[] = [
  { id: "app:search", title: "Search notes", keys: "Ctrl+Shift+F", when: (c) => c.vaultOpen },
  { id: "app:search-query", title: "Search notes by a query", when: (c) => c.vaultOpen },
  { id: "app:quick-open", title: "Open a file by its name…", keys: "Ctrl+P", when: (c) => c.vaultOpen },
  { id: "app:find", title: "Find in note", keys: "Ctrl+F", when: (c) => c.noteTab },
  { id: "app:new-note", title: "New note…", keys: "Ctrl+N", when: (c) => c.vaultOpen },
  { id: "app:new-folder", title: "New folder…", when: (c) => c.vaultOpen },
  { id: "app:rename-note", title: "Rename note…", keys: "F2", when: (c) => c.noteTab },
  { id: "app:move-note", title: "Move note to…", when: (c) => c.noteTab },
  { id: "app:trash-note", title: "Put note in trash", when: (c) => c.noteTab },
  { id: "app:toggle-files", title: "Show or hide the files pane", keys: "Ctrl+Shift+E", when: (c) => c.vaultOpen },
  { id: "app:graph", title: "Open the graph of this note", keys: "Ctrl+G", when: (c) => c.noteTab },
  { id: "app:toggle-links", title: "Show or hide the links pane", keys: "Ctrl+Shift+L", when: (c) => c.vaultOpen },
  { id: "app:close-tab", title: "Close tab", keys: "Ctrl+W", when: (c) => c.tabOpen },
  { id: "app:next-tab", title: "Go to the next tab", keys: "Ctrl+Tab", when: (c) => c.tabOpen },
  { id: "app:previous-tab", title: "Go to the previous tab", keys: "Ctrl+Shift+Tab", when: (c) => c.tabOpen },
  { id: "app:save", title: "Save note", keys: "Ctrl+S", when: (c) => c.noteTab },
  { id: "app:reload-note", title: "Reload note from disk", when: (c) => c.noteTab },
  { id: "app:detach-tab", title: "Move tab to a new window", when: (c) => c.tabOpen },
  { id: "app:move-tab-back", title: "Move tab back to the main window", when: (c) => c.tabOpen && c.mainElsewhere === true },
  { id: "app:split-pane", title: "Split pane", when: (c) => c.vaultOpen },
  { id: "app:close-pane", title: "Close pane", when: (c) => c.panes > 1 },
  { id: "app:focus-next-pane", title: "Go to the pane on the right", keys: "Ctrl+Alt+→", when: (c) => c.vaultOpen && c.panes > 1 },
  { id: "app:focus-previous-pane", title: "Go to the pane on the left", keys: "Ctrl+Alt+←", when: (c) => c.vaultOpen && c.panes > 1 },
  { id: "app:switch-vault", title: "Switch vault…" },
  { id: "app:settings", title: "Open settings", keys: "Ctrl+," },
  { id: "app:plugins", title: "Open plugins" },
  { id: "app:mcp-settings", title: "Open the MCP server's settings" },
  { id: "app:connections", title: "Open connections" },
  { id: "app:agent-tasks", title: "Open agent tasks" },
  { id: "app:chat", title: "Ask the assistant", when: (c) => c.vaultOpen },
  { id: "app:chat-tab", title: "Open the assistant in a tab", when: (c) => c.vaultOpen },
  { id: "app:quit", title: "Quit", keys: "Ctrl+Q" },
];

export function offered(ctx: WhenContext): AppCommand[] {
  return appCommands.filter((c) => !c.when || c.when(ctx));
}

export const keyList: { keys: string; what: string }[] = [
  { keys: "Ctrl+K, Ctrl+Shift+P", what: "Command palette" },
  { keys: "Ctrl+P", what: "Open a file by its name" },
  { keys: "Ctrl+Shift+F", what: "Search notes" },
  { keys: "Ctrl+F", what: "Find in note" },
  { keys: "Ctrl+N", what: "New note" },
  { keys: "F2", what: "Rename note" },
  { keys: "Ctrl+Shift+E", what: "Files pane" },
  { keys: "Ctrl+Shift+L", what: "Links pane" },
  { keys: "Ctrl+G", what: "Graph of the note" },
  { keys: "Ctrl+click", what: "Follow a link" },
  { keys: "Ctrl+S", what: "Save note" },
  { keys: "Ctrl+W", what: "Close tab" },
  { keys: "Ctrl+Tab, Ctrl+Shift+Tab", what: "Next, previous tab" },
  { keys: "Ctrl+Alt+← →", what: "Next pane" },
  { keys: "Ctrl+,", what: "Settings" },
  { keys: "Ctrl+Q", what: "Quit" },
];
