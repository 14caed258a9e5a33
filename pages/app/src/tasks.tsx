// The window's tasks: the list the window streams, shown behind an entry of
// the status bar, with the work under way (its progress, and a cancel where
// the task has one), the tasks that failed with their causes, and the tasks
// that ended since the page opened. Titles, plugin names and causes come
// from plugins and files and go in as text; a long one, such as a title
// that names a digest, wraps inside its card.
import { createSignal, For, Show } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import { ListChecks } from "lucide-solid";
import { TaskKind, Unit, type Task } from "@quorl/quorl";

export type TaskState = "running" | "finished" | "failed" | "notice";

export interface ShownTask {
  id: string;
  title: string;
  about: string;
  plugin: string;
  done: number;
  total: number;
  unit: Unit;
  error: string;
  cancellable: boolean;
  state: TaskState;
}

// What a failed task or a notice shows, as a line of the program's log, so
// what a person saw can be read back afterwards; none for work under way.
// Plugins write titles and causes: a line keeps its first kLogLineMax
// characters.
export const kLogLineMax = 2000;
export function taskLogLine(task: Task): string | undefined {
  const shown = shownTask(task);
  let line: string;
  if (shown.state === "failed") line = `${shown.title} shows as failed: ${shown.error}`;
  else if (shown.state === "notice") line = `${shown.title} shows as a notice${shown.about ? `: ${shown.about}` : ""}`;
  else return undefined;
  return line.length > kLogLineMax ? `${line.slice(0, kLogLineMax)}…` : line;
}

// How many ended tasks the list keeps.
export const kEndedKept = 20;

export function shownTask(task: Task): ShownTask {
  const done = Number(task.done);
  const total = Number(task.total);
  const state: TaskState = task.error
    ? "failed"
    : task.kind === TaskKind.NOTICE
      ? "notice"
      : total > 0 && done >= total
        ? "finished"
        : "running";
  return {
    id: task.id,
    title: task.title,
    about: task.about,
    plugin: task.pluginName || task.pluginId,
    done,
    total,
    unit: task.unit,
    error: task.error,
    cancellable: task.isCancellable,
    state,
  };
}

// The progress as words: "3 of 10", "1.5 MB of 4.0 MB", "12 s of 60 s".
export function progressText(task: Pick<ShownTask, "done" | "total" | "unit">): string {
  const amount = (n: number) => {
    if (task.unit === Unit.BYTES) {
      const units = ["bytes", "kB", "MB", "GB", "TB"];
      let v = n;
      let at = 0;
      while (v >= 1000 && at < units.length - 1) {
        v /= 1000;
        at++;
      }
      return at === 0 ? `${v} ${units[0]}` : `${v.toFixed(1)} ${units[at]}`;
    }
    if (task.unit === Unit.SECONDS) return `${n} s`;
    return String(n);
  };
  if (task.total > 0) return `${amount(task.done)} of ${amount(task.total)}`;
  return task.done > 0 ? amount(task.done) : "";
}

export interface Tasks {
  list: ShownTask[];
  running: () => number;
  cancel: (id: string) => void;
  // Takes the window's task list as it stands now.
  update: (tasks: Task[]) => void;
}

// The window's tasks as the list shows them. The tasks that leave the
// window's list stay listed as ended (the last kEndedKept of them).
export function createTaskList(cancel: (id: string) => void): Tasks {
  const [list, setList] = createStore<ShownTask[]>([]);
  let ended: ShownTask[] = [];
  let current: ShownTask[] = [];
  const update = (tasks: Task[]) => {
    const next = tasks.map(shownTask);
    const ids = new Set(next.map((t) => t.id));
    const gone = current.filter((t) => !ids.has(t.id) && t.state !== "notice");
    ended = [
      ...gone.map((t): ShownTask => ({ ...t, state: t.state === "failed" ? "failed" : "finished", cancellable: false })),
      ...ended.filter((t) => !ids.has(t.id)),
    ].slice(0, kEndedKept);
    current = next;
    setList(reconcile([...next, ...ended], { key: "id" }));
  };
  return {
    list,
    running: () => list.filter((t) => t.state === "running").length,
    cancel,
    update,
  };
}

const kStateWords: Record<TaskState, string> = {
  running: "Running",
  finished: "Finished",
  failed: "Failed",
  notice: "Notice",
};

function TaskCard(props: { task: ShownTask; onCancel: (id: string) => void }) {
  const t = () => props.task;
  return (
    <li
      class="min-w-0 rounded border q-line px-3 py-2 text-sm"
      classList={{ "border-red-500": t().state === "failed" }}
      data-task={t().id}
      data-state={t().state}
    >
      <div class="flex min-w-0 items-baseline justify-between gap-2">
        <span class="min-w-0 font-medium [overflow-wrap:anywhere]" data-task-title>
          {t().title}
        </span>
        <span class="q-muted shrink-0 text-xs">{kStateWords[t().state]}</span>
      </div>
      <Show when={t().plugin}>
        <div class="q-muted text-xs [overflow-wrap:anywhere]">{t().plugin}</div>
      </Show>
      <Show when={t().about}>
        <div class="q-muted [overflow-wrap:anywhere]">{t().about}</div>
      </Show>
      <Show when={t().state === "running"}>
        {/* Without a total the bar only says that the work goes on. */}
        <Show when={t().total > 0} fallback={<progress class="mt-1 w-full" aria-label={`${t().title} under way`} />}>
          <progress class="mt-1 w-full" value={t().done} max={t().total} aria-label={`${t().title} progress`} />
        </Show>
        <Show when={progressText(t())}>
          <div class="q-muted text-xs" data-task-progress>
            {progressText(t())}
          </div>
        </Show>
      </Show>
      {/* The cause is often a chain of the program's own texts: folded
          away under the card's worded headline, there when asked for. */}
      <Show when={t().error}>
        <details class="text-xs">
          <summary class="q-muted cursor-pointer">Details</summary>
          <p class="text-red-600 [overflow-wrap:anywhere]" data-task-error>
            {t().error}
          </p>
        </details>
      </Show>
      <Show when={t().cancellable && t().state === "running"}>
        <button class="q-accent mt-1 text-xs" onClick={() => props.onCancel(t().id)}>
          Cancel
        </button>
      </Show>
    </li>
  );
}

// The status bar's entry: the number of tasks under way, and the list it
// opens and closes.
export function TasksEntry(props: { tasks: Tasks }) {
  const [open, setOpen] = createSignal(false);
  const failed = () => props.tasks.list.filter((t) => t.state === "failed").length;
  const label = () => {
    const running = props.tasks.running();
    if (running > 0) return `${running} ${running === 1 ? "task" : "tasks"} running`;
    return failed() > 0 ? `${failed()} failed` : "Tasks";
  };
  let box: HTMLDivElement | undefined;
  const closeOutside = (event: PointerEvent) => {
    if (box && !box.contains(event.target as Node)) setOpen(false);
  };
  const toggle = () => {
    const next = !open();
    setOpen(next);
    if (next) window.addEventListener("pointerdown", closeOutside, { capture: true });
    else window.removeEventListener("pointerdown", closeOutside, { capture: true });
  };
  return (
    <div class="relative" ref={box}>
      <button
        class="flex items-center gap-1 rounded px-2 text-xs hover:bg-black/10"
        aria-expanded={open()}
        aria-controls="tasks-list"
        data-testid="tasks-entry"
        onClick={toggle}
        onKeyDown={(e) => {
          if (e.key === "Escape" && open()) toggle();
        }}
      >
        <ListChecks size={12} aria-hidden="true" />
        <span>{label()}</span>
      </button>
      <Show when={open()}>
        {/* Above the notices (z-50), which sit in the same corner: the list
            the user opened is what they are looking at. */}
        <section
          id="tasks-list"
          class="q-panel absolute bottom-7 right-0 z-[60] flex max-h-96 w-80 flex-col gap-2 overflow-y-auto overflow-x-hidden rounded border q-line p-2 shadow-lg"
          aria-label="Tasks"
          data-testid="tasks-list"
          onKeyDown={(e) => {
            if (e.key === "Escape") toggle();
          }}
        >
          <h2 class="q-muted px-1 text-xs font-medium uppercase tracking-wide">Tasks</h2>
          <ul class="flex min-w-0 flex-col gap-2">
            <For each={props.tasks.list} fallback={<li class="q-muted px-1 text-sm">Nothing is running.</li>}>
              {(task) => <TaskCard task={task} onCancel={props.tasks.cancel} />}
            </For>
          </ul>
        </section>
      </Show>
    </div>
  );
}
