// The plugins and connections tabs: built-in tab kinds over the pages of
// plugins.tsx and connections.tsx (the settings tab is settingspage.tsx).
import type { JSX } from "solid-js";
import type { Notices, TabKind } from "@quorl/kit";
import { ConnectionsPage } from "./connections";
import { PluginsPage } from "./plugins";
import type { Services } from "./services";

// runAppCommand runs an application command that a plugin's notice offers
// (such as "app:settings.open"); false when the page has none of that id.
export function pageKinds(
  services: Services,
  notices: Notices,
  runAppCommand: (command: string, values: Record<string, string>) => boolean = () => false,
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
  ];
}
