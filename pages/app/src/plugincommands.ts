// The plugins' commands as the palette offers them: each command whose
// "when" condition does not rule it out for the window as it is, a command
// over items once per item of the active file, grouped under its plugin's
// name, and run through the window's command service.
import type { PaletteItem } from "@quorl/kit";
import { errorText, isUnimplemented, type ListCommandsResponse, type PluginCommand } from "@quorl/quorl";
import { evaluateWhen, WhenResult, type WhenValues } from "./when";
import type { Services } from "./services";

// What the page knows of the window when the palette opens.
export interface CommandScene {
  path: string; // the active tab's file; "" for none
  vaultOpen: boolean;
  vaultReady: boolean;
  tabOpen: boolean;
  fieldFocused: boolean;
  platform?: string;
}

// The extension of a path: from the last "." after the last "/", dot included.
function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot);
}

// The variables the page can fill. A note's type and properties, the text
// versions and the settings stay unknown to it; a file that is no note has
// no type or properties, as the host has it, so a condition on a note's
// type rules such a file out.
export function sceneValues(scene: CommandScene, contentTypes: Record<string, string>): WhenValues {
  const ext = extensionOf(scene.path);
  const isNote = scene.path !== "" && ext.toLowerCase() === ".md";
  const type = contentTypes[ext.slice(1).toLowerCase()] ?? "";
  const values: WhenValues = {
    "target.isRoot": false,
    "target.isFolder": false,
    "target.isMultiple": false,
    "target.isNote": isNote,
    "target.isFile": scene.path !== "" && !isNote,
    "target.contentType": scene.path === "" || type === "application/octet-stream" ? "" : type,
    "window.isVaultOpen": scene.vaultOpen,
    "window.isVaultReady": scene.vaultReady,
    "window.isTabOpen": scene.tabOpen,
    "window.isFieldFocused": scene.fieldFocused,
    "window.isPaletteOpen": true,
  };
  if (!isNote) {
    values["target.noteType"] = "";
    values["target.properties"] = {};
  }
  if (scene.path === "") values["target.versions"] = [];
  if (scene.platform) values["app.platform"] = scene.platform;
  return values;
}

// Whether the palette offers the command: unless its condition is false.
export function isOffered(command: Pick<PluginCommand, "when">, values: WhenValues): boolean {
  return evaluateWhen(command.when, values) !== WhenResult.False;
}

export interface CommandHooks {
  services: Services;
  // The display name of a plugin; its id when none is known.
  pluginName: (id: string) => string;
  notice: (kind: "info" | "error", id: string, text: string) => void;
  open: (path: string) => void;
  // Hears each listing read, for those who keep one.
  listed?: (reply: ListCommandsResponse) => void;
}

// What a listed command is run on: the file, the item picked of those it
// offers, and the values of its arguments.
export interface RunTarget {
  path: string;
  itemId?: string;
  arguments?: Record<string, string>;
}

// Runs a command the window listed through its command service and shows
// the answer: the plugin's message as a notice (an error's as an error),
// and the file it opened, if any.
export async function runListedCommand(
  hooks: Pick<CommandHooks, "services" | "notice" | "open">,
  c: Pick<PluginCommand, "pluginId" | "id" | "title">,
  target: RunTarget,
): Promise<void> {
  const id = `command:${c.pluginId}:${c.id}`;
  try {
    const reply = await hooks.services.commands.runPluginCommand({
      pluginId: c.pluginId,
      command: c.id,
      path: target.path,
      itemId: target.itemId ?? "",
      arguments: target.arguments ?? {},
    });
    if (reply.error) hooks.notice("error", id, reply.message || `${c.title || c.id} failed`);
    else if (reply.message) hooks.notice("info", id, reply.message);
    if (reply.openedPath) hooks.open(reply.openedPath);
  } catch (err) {
    hooks.notice("error", id, errorText(err));
  }
}

// The palette items of the plugins' commands for the scene, in plugin
// order, each plugin's commands in their listed order.
export async function loadPluginCommands(hooks: CommandHooks, scene: CommandScene): Promise<PaletteItem[]> {
  const { services } = hooks;
  let listed;
  try {
    listed = await services.commands.listCommands({});
    hooks.listed?.(listed);
  } catch (err) {
    if (!isUnimplemented(err)) hooks.notice("error", "commands:list", errorText(err));
    return [];
  }
  const values = sceneValues(scene, listed.contentTypeByExtension);
  const commands = listed.commands.filter((c) => isOffered(c, values));
  const run = (c: PluginCommand, itemId = "") => () => runListedCommand(hooks, c, { path: scene.path, itemId });
  const group = (c: PluginCommand) => hooks.pluginName(c.pluginId);
  const items: PaletteItem[] = [];
  const withItems = commands.filter((c) => c.hasItems);
  const lists = new Map<string, { items: { id: string; title: string; detail: string }[]; message: string }>();
  if (withItems.length > 0 && scene.path !== "") {
    try {
      const reply = await services.commands.listCommandItems({
        path: scene.path,
        commands: withItems.map((c) => ({ pluginId: c.pluginId, command: c.id })),
      });
      for (const list of reply.lists) lists.set(`${list.pluginId}\0${list.command}`, { items: list.items, message: list.error ? list.message : "" });
    } catch (err) {
      if (!isUnimplemented(err)) hooks.notice("error", "commands:items", errorText(err));
    }
  }
  for (const c of commands) {
    const title = c.title || c.id;
    if (!c.hasItems) {
      items.push({ id: `${c.pluginId}:${c.id}`, title, group: group(c), detail: c.pluginId, run: run(c) });
      continue;
    }
    for (const item of lists.get(`${c.pluginId}\0${c.id}`)?.items ?? []) {
      items.push({
        id: `${c.pluginId}:${c.id}:${item.id}`,
        title: `${title}: ${item.title}`,
        group: group(c),
        detail: item.detail,
        run: run(c, item.id),
      });
    }
  }
  // Grouped by plugin, keeping each plugin's own order.
  const order = [...new Set(items.map((i) => i.group ?? ""))];
  return items.sort((a, b) => order.indexOf(a.group ?? "") - order.indexOf(b.group ?? ""));
}
