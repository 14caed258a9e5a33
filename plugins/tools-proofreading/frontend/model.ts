// A proofreading review of one note: the note as it was read, the model's
// corrections line by line, and each one accepted (written into the note
// against the baseline the review last read or wrote) or rejected.
import { createSignal, type Accessor } from "solid-js";
import { withLine, type Correction } from "./lines";

export { readCorrections, withLine, type Correction } from "./lines";

export type Decision = "open" | "accepted" | "rejected";

export interface Baseline<At> {
  body: string;
  at: At | undefined;
}

// The write of a note's body against a baseline: the new stat, or
// "conflict" when the note changed since the baseline was read.
export type Write<At> = (body: string, baseline: Baseline<At>) => Promise<{ at: At | undefined } | "conflict">;

export interface Review {
  corrections: Accessor<Correction[]>;
  decision: (line: number) => Decision;
  problem: Accessor<string>;
  accept: (line: number) => Promise<void>;
  reject: (line: number) => void;
}

export function createReview<At>(baseline: Baseline<At>, corrections: Correction[], write: Write<At>): Review {
  let current = baseline;
  const [decisions, setDecisions] = createSignal<Record<number, Decision>>({});
  const [problem, setProblem] = createSignal("");
  const decide = (line: number, d: Decision) => setDecisions((all) => ({ ...all, [line]: d }));
  let writing = Promise.resolve();
  return {
    corrections: () => corrections,
    decision: (line) => decisions()[line] ?? "open",
    problem,
    // One write at a time, each against the body the last one wrote.
    accept: (line) =>
      (writing = writing.then(async () => {
        const c = corrections.find((x) => x.line === line);
        if (!c || (decisions()[line] ?? "open") !== "open") return;
        const body = withLine(current.body, line, c.after);
        try {
          const written = await write(body, current);
          if (written === "conflict") {
            setProblem("The note changed since it was read: proofread it again.");
            return;
          }
          current = { body, at: written.at };
          decide(line, "accepted");
        } catch (err) {
          setProblem(err instanceof Error ? err.message : String(err));
        }
      })),
    reject: (line) => {
      if ((decisions()[line] ?? "open") === "open") decide(line, "rejected");
    },
  };
}
