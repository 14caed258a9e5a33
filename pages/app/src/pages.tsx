// The plugins, connections and agent tasks tabs: built-in tab kinds over the
// pages of plugins.tsx, connections.tsx and agenttasks.tsx (the settings tab is settingspage.tsx).
import type { JSX } from "solid-js";
import type { Notices, TabKind } from "@quorl/kit";
import { AgentTasksPage } from "./agenttasks";
import { ConnectionsPage } from "./connections";
import { PluginsPage } from "./plugins";
import type { Services } from "./services";

// runAppCommand runs an application command that a plugin's notice offers
// (such as "app:settings.open"); false when the page has none of that id.
// vault is the shown vault's id, the one an agent task's tools act in.
export function pageKinds(
  services: Services,
  notices: Notices,
  runAppCommand: (command: string, values: Record<string, string>) => boolean = () => false,
  vault: () => string = () => "",
): TabKind<null>[] {
  const kind = (name: string, title: string, render: () => JSX.Element): TabKind<null> => ({
    name,
    title,
    display: { pane: "main", order: 100 },
    open: () => null,
    render,
  });
  return [
    kind("app.plugins", "Plugins", () => <PluginsPage services={services} notices={notices} runAppCommand={runAppCommand} />),
    kind("app.connections", "Connections", () => <ConnectionsPage services={services} notices={notices} />),
    kind("app.agent-tasks", "Agent tasks", () => <AgentTasksPage services={services} vault={vault} />),
  ];
}
