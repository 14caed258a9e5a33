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
// Why a check found no release, as the backend tells it with "unreachable":
// the feed did not answer, answered without a signature that verifies,
// answered with no manifest, or there is no feed address to ask.
export type Cause = "" | "unreachable" | "unverified" | "unreadable" | "noFeed";

export interface Updates {
  state: Accessor<State>;
  update: Accessor<Update | undefined>;
  cause: Accessor<Cause>;
  // When the last check answered; undefined before the first.
  checkedAt: Accessor<Date | undefined>;
  // The reason the last check could not start, in the backend's words.
  problem: Accessor<string>;
  checking: Accessor<boolean>;
  check: () => Promise<void>;
  // The backend's last answer without a new fetch; a check when it has
  // none, as after its settings changed.
  refresh: () => Promise<void>;
}

const kStates: State[] = ["unchecked", "unreachable", "current", "available"];
const kCauses: Cause[] = ["unreachable", "unverified", "unreadable", "noFeed"];
const readCause = (said: State, value: unknown): Cause => (said === "unreachable" ? (kCauses.find((c) => c === value) ?? "") : "");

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
  const [cause, setCause] = createSignal<Cause>("");
  const [checkedAt, setCheckedAt] = createSignal<Date | undefined>();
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
        setCause("");
        return;
      }
      const answer = (await io.check(app)) as Record<string, unknown>;
      if (mine !== turn) return;
      const said = kStates.find((s) => s === answer?.state) ?? "unreachable";
      setProblem("");
      setState(said);
      setUpdate(said === "available" ? readUpdate(answer.update) : undefined);
      setCause(readCause(said, answer?.problem));
      setCheckedAt(new Date());
    } catch (err) {
      if (mine !== turn) return;
      setProblem(err instanceof Error ? err.message : String(err));
    } finally {
      if (mine === turn) setChecking(false);
    }
  };
  const refresh = async () => {
    // A check under way answers anew; asking beside it would only race it
    // (the backend may be starting again after its last check).
    if (checking()) return;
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
      setCause(readCause(said, answer.problem));
    } catch {
      await check();
    }
  };
  return { state, update, cause, checkedAt, problem, checking, check, refresh };
}

// What the settings view says of a state.
export function stateText(state: State, update: Update | undefined, cause: Cause = ""): string {
  switch (state) {
    case "unknown":
      return "This window does not say which version of Quorl runs, so no check was made.";
    case "unchecked":
      return "Not checked yet.";
    case "unreachable":
      switch (cause) {
        case "unverified":
          return "The release feed answered, but its signature does not verify, so it is not trusted.";
        case "unreadable":
          return "The release feed answered with no release manifest that could be read.";
        case "noFeed":
          return "No feed address is set for the channel of your own.";
        default:
          return "The release feed could not be reached.";
      }
    case "current":
      return "This is the newest release.";
    case "available":
      return update ? `Quorl ${update.version} (build ${update.build}) is out.` : "A newer release is out.";
  }
}

