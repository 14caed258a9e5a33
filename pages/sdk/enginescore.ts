// The rules of the kit's file-text tabs and model engine views that need no
// framework: which task of the window's list is a plugin's run over a file,
// the places of text segments in words, and which shipped model a setting
// names, how its files' fetches stand and whether search by meaning is off.
import type { Task } from "@quorl/quorl";

// The plugin's task over the path, if one is listed. The window lists a
// plugin's task under "plugin:", the plugin's id, ":" and the plugin's own
// id for it, which begins with prefix and ends with ":" and the path.
export function taskOver(tasks: readonly Task[], pluginId: string, prefix: string, path: string): Task | undefined {
  const start = `plugin:${pluginId}:${prefix}`;
  return tasks.find((t) => t.id.startsWith(start) && t.id.endsWith(`:${path}`));
}

// The setting's value as the window lists it: its value, else its default.
export function settingIsOn(valueJson: string, defaultJson: string): boolean {
  const read = (text: string) => {
    try {
      return text ? (JSON.parse(text) as unknown) : undefined;
    } catch {
      return undefined;
    }
  };
  const value = read(valueJson) ?? read(defaultJson);
  return value === true || value === "true";
}

// The page a selector of a scanned page names ({"page": n}), in words.
export function pagePlace(selector: string): string {
  try {
    const page = (JSON.parse(selector) as { page?: unknown }).page;
    return typeof page === "number" && page > 0 ? `Page ${page}` : "";
  } catch {
    return "";
  }
}

// "m:ss", or "h:mm:ss" from an hour on.
export function clockTime(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const sec = String(whole % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${sec}` : `${m}:${sec}`;
}

// The stretch a selector of a recording names ({"t": [from, to]}, seconds).
export function timePlace(selector: string): string {
  try {
    const t = (JSON.parse(selector) as { t?: unknown }).t;
    if (!Array.isArray(t) || t.length !== 2 || !t.every((v) => typeof v === "number")) return "";
    return `${clockTime(t[0])}–${clockTime(t[1])}`;
  } catch {
    return "";
  }
}

export interface ModelFile {
  path: string;
  sha256: string;
}

export interface ShippedModel {
  id: string;
  aliases?: string[];
  title: string;
  tier: string;
  sizeMB: number;
  languages: string;
  files: ModelFile[];
}

// The window's notice while searches answer by words alone.
export const kWordsOnlyTask = "search by words only";
const kFetchPrefix = "provision:";

export type FetchState = { state: "fetching"; done: number; total: number } | { state: "failed"; error: string } | { state: "idle" };

// The fetch of a file as the task list shows it.
export function fetchOf(tasks: readonly Task[], file: ModelFile): FetchState {
  const task = tasks.find((t) => t.id === kFetchPrefix + file.sha256);
  if (!task) return { state: "idle" };
  if (task.error) return { state: "failed", error: task.error };
  return { state: "fetching", done: Number(task.done), total: Number(task.total) };
}

// The shipped model a setting's value names (by id or alias, in any case),
// the default for an empty one, none for a model of the user's own.
export function chosenModel(models: readonly ShippedModel[], value: string, defaultId: string): ShippedModel | undefined {
  const name = (value.trim() || defaultId).toLowerCase();
  return models.find((m) => m.id.toLowerCase() === name || (m.aliases ?? []).some((a) => a.toLowerCase() === name));
}

// Why search by meaning is off, or "" while nothing says it is.
export function meaningOff(tasks: readonly Task[], model: ShippedModel | undefined): string {
  const words = tasks.find((t) => t.id === kWordsOnlyTask);
  if (words) return words.error || words.about || words.title;
  for (const file of model?.files ?? []) {
    const fetch = fetchOf(tasks, file);
    if (fetch.state === "failed") return `${file.path} of ${model!.title} could not be fetched: ${fetch.error}`;
    if (fetch.state === "fetching") return `${model!.title} is still being fetched`;
  }
  return "";
}

export function megabytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
