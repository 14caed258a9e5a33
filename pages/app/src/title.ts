// The window's title from the shown vault and the open tabs, as the shell
// gives it to the main window.
export interface TitleTab {
  id: string;
  path: string;
}

export function lastElement(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  if (trimmed === "") return "/";
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

export function windowTitle(vaultName: string, tabs: TitleTab[], activeId: string): string {
  const active = tabs.find((t) => t.id === activeId);
  if (active && active.path !== "") return `quorl — ${lastElement(active.path)}`;
  if (vaultName !== "") return `quorl — ${vaultName}`;
  return "quorl";
}

// The address of a torn-off window showing one tab.
export function secondaryAddress(tabId: string): string {
  const query = new URLSearchParams();
  if (tabId !== "") query.set("id", tabId);
  query.set("window", "secondary");
  return `/?${query.toString()}`;
}
