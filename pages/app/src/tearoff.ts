// Tearing a tab off: the tab leaves this window for a new one of its own,
// with the text not yet written, and that window takes it over; tabs move
// between the program's windows the same way.
import { createEffect, createSignal } from "solid-js";
import type { Notices } from "@quorl/kit";
import { errorText, TabMoveErrorCode, type MovedTab, type TabWindow } from "@quorl/quorl";
import type { Services } from "./services";
import { followShared, kTabLinksStream } from "./sharedstreams";
import { noteState, type OpenTab, type Workspace } from "./workspace";

// This page's window id, new at every load.
export const kWindowId = newWindowId();

function newWindowId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  // A page outside a secure context has no randomUUID.
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const kTabMoveErrors: Record<number, string> = {
  [TabMoveErrorCode.WINDOW_CLOSED]: "the target window closed",
  [TabMoveErrorCode.TIMEOUT]: "the target window did not accept the tab in time",
  [TabMoveErrorCode.NOT_OWNER]: "another window has this tab",
  [TabMoveErrorCode.CANCELED]: "a newer move of the tab or a cancel ended this move",
};

// Why a tear-off or move did not happen; "" when it did.
export function tabMoveProblem(code: TabMoveErrorCode | undefined): string {
  if (code === undefined || code === TabMoveErrorCode.UNSPECIFIED) return "";
  return kTabMoveErrors[code] ?? "the tab could not be moved";
}

// The tab as it leaves this window: its unsaved text goes along as its state.
function leaving(tab: OpenTab) {
  return { id: tab.id, kind: tab.kind, path: tab.path, title: tab.title, state: noteState(tab).carry?.() ?? "", place: "" };
}

// Opens a tab that came from another window, with the text it carries.
function arrive(ws: Workspace, tab: { id: string; kind: string; path: string; state: string }, save: boolean) {
  const opened = ws.open(tab.path, tab.kind, tab.id, undefined, save);
  if (opened && tab.state) void noteState(opened).adopt?.(tab.state);
  return opened;
}

// Tears tab off into a new window placed over this one; once that window
// has taken it, this window's copy closes without writing (the text went
// along). Answers why it did not happen, "" when it did.
export async function tearOff(services: Services, ws: Workspace, tab: OpenTab): Promise<string> {
  return handOver(ws, tab, () =>
    services.workspace.detachTab({
      tab: leaving(tab),
      x: window.screenX + 40,
      y: window.screenY + 40,
      width: window.outerWidth,
      height: window.outerHeight,
    }),
  );
}

// Hands tab to another window through send: taken, this copy closes
// without writing; kept here after all, its text is written as it would
// have been. Answers why it stayed, "" when it went.
async function handOver(ws: Workspace, tab: OpenTab, send: () => Promise<{ error: TabMoveErrorCode }>): Promise<string> {
  let problem: string;
  try {
    problem = tabMoveProblem((await send()).error);
  } catch (err) {
    void noteState(tab).save?.();
    throw err;
  }
  if (problem) void noteState(tab).save?.();
  else await ws.close(tab.id, false);
  return problem;
}

// In a window opened for a torn-off tab: takes the tab (id from the
// window's address) with its unsaved text, says so to the host, and
// answers why it could not, "" when it did or no tab waits.
export async function takeTornOff(services: Services, ws: Workspace, tabId: string): Promise<string> {
  const reply = await services.workspace.readDetachedTab({ tabId, windowId: kWindowId });
  if (!reply.tab) return "";
  if (!arrive(ws, reply.tab, false)) return "";
  await reportTabs(services, ws, false);
  const accepted = await services.workspace.acceptTabMove({ windowId: kWindowId, tabId: reply.tab.id, moveId: reply.moveId });
  return tabMoveProblem(accepted.error);
}

// Says which tabs this window holds, so that the host knows it as their owner.
function reportTabs(services: Services, ws: Workspace, isMain: boolean) {
  const front = ws.activeTab();
  return services.workspace.writeTabLinks({
    windowId: kWindowId,
    change: {
      case: "tabs",
      value: {
        tabs: ws.tabs.map((t) => ({ id: t.id, kind: t.kind, title: t.title, windowId: "" })),
        window: { id: "", isMain, activeTitle: front?.title ?? "", activeKind: front?.kind ?? "", tabCount: ws.tabs.length },
      },
    },
  });
}

const kAcceptTries = 3;
const kAcceptPauseMs = 1000;

// This window among the program's windows, once started: it keeps its tab
// report up to date, takes the tabs other windows move to it and knows the
// other windows. Started on demand: its stream holds a connection for good.
export function createTabLinks(opts: {
  services: Services;
  ws: Workspace;
  notices: Notices;
  isMain: boolean;
  problem: (text: string) => void;
}) {
  const { services, ws } = opts;
  const [windows, setWindows] = createSignal<TabWindow[]>([]);
  const [following, setFollowing] = createSignal(false);
  let stop: (() => void) | undefined;
  let known = false;

  const report = () => void reportTabs(services, ws, opts.isMain).catch((err) => opts.problem(errorText(err)));
  createEffect(() => {
    // Every change of the tabs, their titles and the front one.
    void ws.tabs.map((t) => `${t.id} ${t.title}`).join();
    void ws.activeTab();
    if (following() && known) report();
  });

  const take = async (moved: MovedTab) => {
    if (!moved.tab) return;
    arrive(ws, moved.tab, true);
    for (let tries = 1; ; tries++) {
      try {
        const reply = await services.workspace.acceptTabMove({ windowId: kWindowId, tabId: moved.tab.id, moveId: moved.moveId });
        const refused = tabMoveProblem(reply.error);
        if (refused) opts.problem(refused);
        return;
      } catch (err) {
        if (tries >= kAcceptTries) {
          opts.problem(errorText(err));
          return;
        }
        await new Promise((resolve) => setTimeout(resolve, kAcceptPauseMs));
      }
    }
  };

  const start = () => {
    if (stop) return;
    setFollowing(true);
    stop = followShared(kTabLinksStream, {
      notices: opts.notices,
      open: (signal) => services.workspace.watchTabLinks({ windowId: kWindowId }, { signal }),
      onMessage: (reply) => {
        const event = reply.event;
        if (event.case === "links") {
          setWindows(event.value.windows);
          // The first state: the host takes reports from open windows only.
          if (!known) {
            known = true;
            report();
          }
        } else if (event.case === "movedTab") {
          void take(event.value);
        }
      },
    });
  };

  // Moves tab into the window target; once it took the tab, this copy closes
  // without writing. Answers why it did not happen, "" when it did.
  const moveTo = async (target: string, tab: OpenTab): Promise<string> => {
    return handOver(ws, tab, () => services.workspace.moveTab({ windowId: kWindowId, targetWindowId: target, tab: leaving(tab) }));
  };

  // The program's main window when it is another than this one.
  const mainWindow = () => windows().find((w) => w.isMain && w.id !== kWindowId);

  return { start, stop: () => stop?.(), moveTo, mainWindow };
}
export type TabLinks = ReturnType<typeof createTabLinks>;
