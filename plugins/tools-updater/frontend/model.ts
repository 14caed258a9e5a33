// What the update check knows: the last answer of the backend, or why there
// is none. The backend's states are "unchecked", "unreachable", "current"
// and "available"; "unknown" is this side's: the window did not say which
// program runs, so nothing was asked.
import { createSignal, type Accessor } from "solid-js";

export interface Program {
  version: string;
  build: number;
  platform: string;
}

export interface Update {
  version: string;
  build: number;
  channel: string;
  releasedAt: string;
  notesUrl: string;
  downloadUrl: string;
}

export type State = "unknown" | "unchecked" | "unreachable" | "current" | "available";

export interface Updates {
  state: Accessor<State>;
  update: Accessor<Update | undefined>;
  // The reason the last check could not start, in the backend's words.
  problem: Accessor<string>;
  checking: Accessor<boolean>;
  check: () => Promise<void>;
  // The backend's last answer without a new fetch; a check when it has
  // none, as after its settings changed.
  refresh: () => Promise<void>;
}

const kStates: State[] = ["unchecked", "unreachable", "current", "available"];

function readUpdate(value: unknown): Update | undefined {
  if (typeof value !== "object" || value === null) return undefined;
  const u = value as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    version: text(u.version),
    build: typeof u.build === "number" ? u.build : Number(u.build ?? 0) || 0,
    channel: text(u.channel),
    releasedAt: text(u.releasedAt),
    notesUrl: text(u.notesUrl),
    downloadUrl: text(u.downloadUrl),
  };
}

export function createUpdates(io: {
  program: () => Promise<Program | undefined>;
  check: (app: Program) => Promise<unknown>;
  status: () => Promise<unknown>;
}): Updates {
  const [state, setState] = createSignal<State>("unchecked");
  const [update, setUpdate] = createSignal<Update | undefined>();
  const [problem, setProblem] = createSignal("");
  const [checking, setChecking] = createSignal(false);
  let turn = 0;
  const check = async () => {
    const mine = ++turn;
    setChecking(true);
    try {
      const app = await io.program();
      if (mine !== turn) return;
      if (!app) {
        setState("unknown");
        setUpdate(undefined);
        return;
      }
      const answer = (await io.check(app)) as Record<string, unknown>;
      if (mine !== turn) return;
      const said = kStates.find((s) => s === answer?.state) ?? "unreachable";
      setProblem("");
      setState(said);
      setUpdate(said === "available" ? readUpdate(answer.update) : undefined);
    } catch (err) {
      if (mine !== turn) return;
      setProblem(err instanceof Error ? err.message : String(err));
    } finally {
      if (mine === turn) setChecking(false);
    }
  };
  const refresh = async () => {
    const mine = turn;
    try {
      const answer = (await io.status()) as Record<string, unknown>;
      if (mine !== turn) return;
      const said = kStates.find((s) => s === answer?.state);
      if (!said || said === "unchecked") {
        await check();
        return;
      }
      setState(said);
      setUpdate(said === "available" ? readUpdate(answer.update) : undefined);
    } catch {
      await check();
    }
  };
  return { state, update, problem, checking, check, refresh };
}

// What the settings view says of a state.
export function stateText(state: State, update: Update | undefined): string {
  switch (state) {
    case "unknown":
      return "This window does not say which version of Quorl runs, so no check was made.";
    case "unchecked":
      return "Not checked yet.";
    case "unreachable":
      return "The release feed is unreachable, or its signature does not verify.";
    case "current":
      return "This is the newest release.";
    case "available":
      return update ? `Quorl ${update.version} (build ${update.build}) is out.` : "A newer release is out.";
  }
}
