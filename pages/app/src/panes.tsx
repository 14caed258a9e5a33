// The panes of the workspace side by side, each with its own tab strip over
// its tabs, and a splitter between two panes that shares out the width.
// The focused pane is marked while there are two or more.
import { createEffect, For, Index, Show, type JSX } from "solid-js";
import type { TabKind } from "@quorl/kit";
import { noteState, TabShown, type OpenTab, type Workspace } from "./workspace";

function TabStrip(props: {
  ws: Workspace;
  pane: string;
  active: string;
  kinds: Map<string, TabKind<any>>;
  detach: (tab: OpenTab) => void;
}) {
  const title = (tab: OpenTab) => tab.title || props.kinds.get(tab.kind)?.title || "";
  let strip: HTMLElement | undefined;
  // The active tab is scrolled into view, a newly opened one too.
  createEffect(() => {
    const active = props.active;
    const count = props.ws.tabsOf(props.pane).length;
    if (!strip || !active || count === 0) return;
    requestAnimationFrame(() => strip?.querySelector<HTMLElement>(`[data-tab="${CSS.escape(active)}"]`)?.scrollIntoView({ block: "nearest", inline: "nearest" }));
  });
  // The wheel scrolls the strip sideways.
  const wheel = (e: WheelEvent) => {
    if (!strip || e.deltaX !== 0 || e.deltaY === 0 || strip.scrollWidth <= strip.clientWidth) return;
    strip.scrollLeft += e.deltaY;
    e.preventDefault();
  };
  return (
    <nav
      class="q-panel q-no-bar flex h-8 flex-none gap-0.5 overflow-x-auto overflow-y-hidden border-b q-line px-1"
      data-testid="tabs"
      role="tablist"
      aria-label="Tabs"
      ref={strip}
      onWheel={wheel}
    >
      <For each={props.ws.tabsOf(props.pane)}>
        {(tab) => (
          <div
            data-shell-no-drag
            role="tab"
            aria-selected={tab.id === props.active}
            class="mt-1 flex max-w-[14rem] flex-none items-center gap-1 rounded-t px-2 text-sm"
            classList={{ "q-bg border-x border-t q-line": tab.id === props.active, "q-muted": tab.id !== props.active }}
            data-tab={tab.id}
            draggable="true"
            onDragEnd={(e) => {
              if (e.clientY > window.innerHeight || e.clientY < 0 || e.clientX < 0 || e.clientX > window.innerWidth) props.detach(tab);
            }}
          >
            <button class="truncate" onClick={() => props.ws.activate(props.pane, tab.id)}>
              {title(tab)}
            </button>
            <Show when={noteState(tab).dirty?.()}>
              <span aria-label="unsaved">•</span>
            </Show>
            <button aria-label={`Close ${title(tab)}`} class="q-muted rounded px-0.5 hover:bg-black/10" onClick={() => void props.ws.close(tab.id)}>
              ×
            </button>
          </div>
        )}
      </For>
    </nav>
  );
}

export function Panes(props: {
  ws: Workspace;
  kinds: Map<string, TabKind<any>>;
  empty: () => JSX.Element;
  detach: (tab: OpenTab) => void;
}) {
  let box: HTMLDivElement | undefined;
  // Drags the splitter after pane index; the shares follow the pointer.
  const startResize = (event: PointerEvent, index: number) => {
    event.preventDefault();
    let last = event.clientX;
    const move = (e: PointerEvent) => {
      props.ws.resize(index, (e.clientX - last) / (box?.clientWidth ?? window.innerWidth));
      last = e.clientX;
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      props.ws.persist();
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  // Keys move the splitter too, a twentieth of the width at a time.
  const resizeByKey = (event: KeyboardEvent, index: number) => {
    const step = event.key === "ArrowLeft" ? -0.05 : event.key === "ArrowRight" ? 0.05 : 0;
    if (!step) return;
    event.preventDefault();
    props.ws.resize(index, step);
    props.ws.persist();
  };
  return (
    <div class="flex h-full min-w-[18rem] flex-1" data-testid="panes" ref={box}>
      <Index each={props.ws.panes}>
        {(pane, index) => (
          <>
            <Show when={index > 0}>
              <div
                class="w-1 flex-none cursor-col-resize bg-black/10 hover:bg-blue-500/20 focus:bg-blue-500/20 focus:outline-none"
                role="separator"
                aria-orientation="vertical"
                aria-label="Resize panes"
                tabindex="0"
                data-testid="splitter"
                onPointerDown={(e) => startResize(e, index - 1)}
                onKeyDown={(e) => resizeByKey(e, index - 1)}
              />
            </Show>
            <div
              class="flex h-full min-w-0 flex-col overflow-hidden"
              classList={{ "ring-1 ring-inset ring-blue-500/40": props.ws.panes.length > 1 && props.ws.focused() === pane().id }}
              style={{ flex: `${pane().size} 1 0%` }}
              data-testid="pane"
              data-pane={pane().id}
              data-focused={props.ws.focused() === pane().id ? "yes" : "no"}
              onPointerDown={() => props.ws.setFocused(pane().id)}
              onFocusIn={() => props.ws.setFocused(pane().id)}
            >
              <TabStrip ws={props.ws} pane={pane().id} active={pane().active} kinds={props.kinds} detach={props.detach} />
              <div class="relative min-h-0 flex-1" data-testid="pane-body">
                {/* Every tab of the pane stays rendered, the inactive ones hidden,
                    so that going back to one finds its view and typed text as left. */}
                <For each={props.ws.tabsOf(pane().id)}>
                  {(tab) => (
                    <div class="h-full" data-tab-body={tab.id} style={{ display: tab.id === pane().active ? undefined : "none" }}>
                      <TabShown.Provider value={() => tab.id === pane().active}>{props.kinds.get(tab.kind)?.render(tab.scope.state)}</TabShown.Provider>
                    </div>
                  )}
                </For>
                <Show when={!props.ws.tabs.some((t) => t.id === pane().active)}>{props.empty()}</Show>
              </div>
            </div>
          </>
        )}
      </Index>
    </div>
  );
}

// Puts the keyboard focus into the pane's front tab: its editor when it has
// one, else the first control (a plugin's tab: its frame), else the pane itself.
export function focusPane(paneId: string) {
  const pane = document.querySelector<HTMLElement>(`[data-testid=pane][data-pane="${CSS.escape(paneId)}"]`);
  if (!pane) return;
  const body = [...pane.querySelectorAll<HTMLElement>("[data-tab-body]")].find((el) => el.style.display !== "none");
  const target =
    body?.querySelector<HTMLElement>(".cm-content") ??
    body?.querySelector<HTMLElement>("button, input, select, textarea, [tabindex], iframe") ??
    pane.querySelector<HTMLElement>("[role=tab][aria-selected=true] button") ??
    pane.querySelector<HTMLElement>("[data-testid=empty-pane] button");
  target?.focus();
}
