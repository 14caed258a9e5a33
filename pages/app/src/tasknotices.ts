// The window's tasks as notices: a headline in words, what the task says of
// itself beside it, and a failure's technical cause folded away. The
// failures that all come from search by meaning lacking its model (the
// model's download, the indexing that embeds, the searches that answer by
// words alone) are said once, calmly: word search still works.
import type { Notice } from "@quorl/kit";
import { TaskKind, type Task } from "@quorl/quorl";

// The id of the window's own notice while searches answer by words alone.
const kWordsOnly = "search by words only";
const kDownload = "provision:";
export const kMeaningOffId = "meaning-off";

export const kMeaningOffOffline = "Meaning search is off until the model can be downloaded; search by words works.";
// The same, naming the model its failed download fetched.
export function meaningOffOffline(model: string): string {
  return `Meaning search is off until its model, ${model}, can be downloaded; search by words works.`;
}

// The model a download's task names ("Could not download multilingual-e5-small
// (model_quantized.onnx)" names multilingual-e5-small); "" when it names none.
function downloadedModel(task: Task): string {
  return /^(?:Could not download|Downloading) (.+?)(?: \([^()]*\))?$/.exec(task.title)?.[1] ?? "";
}
export const kMeaningOff = "Meaning search is off for now; search by words works.";

// A failed task's headline: its title when that says it failed, else that
// the task failed.
export function failedHeadline(title: string): string {
  if (/^(could not|cannot|failed)\b/i.test(title)) return title;
  return title ? `${title} failed` : "A task failed";
}

export function taskNotice(task: Task): Notice {
  const failed = task.error !== "";
  return {
    id: `task:${task.id}`,
    source: "tasks",
    kind: failed ? "error" : task.kind === TaskKind.NOTICE ? "info" : "progress",
    text: failed ? failedHeadline(task.title) : task.title,
    detail: task.about || undefined,
    fold: task.error || undefined,
    done: Number(task.done),
    total: Number(task.total),
    // A failed download or job has nothing left to cancel.
    cancellable: task.isCancellable && !task.error,
  };
}

// The notices of the indexing and of searches while the search source's
// model cannot be had: the words index is whole, meaning search waits.
const kVectors = "making the vectors";
function isMeaningWait(task: Task): boolean {
  return (task.id === kVectors || task.id === kWordsOnly) && task.kind === TaskKind.NOTICE && task.error === "";
}

// Whether the task's failure is search by meaning's: the embedding of texts
// or queries failed or waits for its model, or searches answer by words
// alone.
function isMeaningFailure(task: Task): boolean {
  if (task.id === kWordsOnly || isMeaningWait(task)) return true;
  return task.error !== "" && /\bembedd(ing|er)\b/i.test(task.error);
}

// The file a failed download fetched, as its cause names it: the last two
// parts of the address's path ("onnx/model_quantized.onnx").
function fetchedFile(task: Task): string {
  const address = /https?:\/\/[^\s:]+/.exec(task.error)?.[0] ?? "";
  const parts = address.split(/[?#]/)[0].split("/").filter(Boolean);
  return parts.length >= 3 ? parts.slice(-2).join("/") : "";
}

// Whether a cause says a fetch could not reach its host.
const kUnreachable = /could not resolve|resolve host|timed out|connection refused|network is unreachable|couldn't connect|fetch/i;

export function taskNotices(tasks: readonly Task[]): Notice[] {
  const meaning = tasks.filter(isMeaningFailure);
  // The waiting notice's words are no cause.
  const causes = meaning.map((t) => t.error || (isMeaningWait(t) ? "" : t.about)).filter(Boolean);
  const waiting = meaning.some(isMeaningWait);
  // A failed download of a file that search by meaning failed to open is
  // part of the same story; while it waits for its model, so is a failed
  // download of a model's file ("Could not download NAME (FILE)").
  const folded = new Set<string>(meaning.map((t) => t.id));
  let model = "";
  for (const t of tasks) {
    if (!t.id.startsWith(kDownload) || !t.error) continue;
    const file = fetchedFile(t);
    const ofModel = waiting && /\([^()]+\)$/.test(t.title);
    if ((file && causes.some((c) => c.includes(file))) || ofModel) {
      folded.add(t.id);
      causes.push(t.error);
      model ||= downloadedModel(t);
    }
  }
  const out: Notice[] = [];
  if (meaning.length > 0) {
    const offline = causes.some((c) => kUnreachable.test(c));
    out.push({
      id: kMeaningOffId,
      source: "tasks",
      kind: "info",
      text: offline ? (model ? meaningOffOffline(model) : kMeaningOffOffline) : kMeaningOff,
      fold: [...new Set(causes)].join("\n\n") || undefined,
      cause: offline ? "meaning off: model not downloaded" : "meaning off",
    });
  }
  for (const t of tasks) if (!folded.has(t.id)) out.push(taskNotice(t));
  return out;
}
