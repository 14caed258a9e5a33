// The quiet notice in the status bar and the plugin's settings view.
import { createSignal, onCleanup, onMount, Show } from "solid-js";
import { checkedText } from "./checked";
import { stateText, type Updates } from "./model";

export function StatusNotice(props: { updates: Updates }) {
  return (
    <Show when={props.updates.state() === "available" && props.updates.update()}>
      {(update) => (
        <span data-testid="update-notice" class="q-accent text-xs" title={update().notesUrl}>
          Quorl {update().version} is out
        </span>
      )}
    </Show>
  );
}

export function SettingsView(props: { updates: Updates }) {
  const u = props.updates;
  onMount(() => void u.refresh());
  // "Checked just now" turns into the time of the check as time goes by.
  const [now, setNow] = createSignal(new Date());
  const ticking = setInterval(() => setNow(new Date()), 15_000);
  onCleanup(() => clearInterval(ticking));
  const checked = () => checkedText(u.checkedAt(), now());
  return (
    <div data-testid="update-status" data-state={u.state()} data-cause={u.cause()} class="flex flex-col gap-2 text-sm">
      <span data-testid="update-state">{stateText(u.state(), u.update(), u.cause())}</span>
      <Show when={u.update()}>
        {(update) => (
          <span class="q-muted text-xs">
            {update().channel ? `${update().channel}, ` : ""}
            {update().releasedAt ? `released ${update().releasedAt}, ` : ""}
            {update().downloadUrl}
          </span>
        )}
      </Show>
      <Show when={u.problem() !== ""}>
        <span data-testid="update-problem" class="q-muted text-xs">
          {u.problem()}
        </span>
      </Show>
      <div class="flex items-center gap-2">
        <button data-testid="update-check" class="rounded border q-line px-2 py-1" disabled={u.checking()} onClick={() => void u.check()}>
          Check now
        </button>
        <span data-testid="update-checked" class="q-muted text-xs" role="status" data-checked-at={u.checkedAt()?.toISOString() ?? ""}>
          {u.checking() ? "Checking…" : checked()}
        </span>
      </div>
    </div>
  );
}
