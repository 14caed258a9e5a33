// Polls check until it answers true. A wait that never ends fails once
// within has passed, so that a fault shows as a failure rather than as a
// whole file hanging; the bound is far above what any wait takes. saw, when
// given, tells what the page showed instead, for the failure's message.
import { setTimeout as sleep } from "node:timers/promises";

const kLate = Symbol("late");

export async function eventually(check, { within = 60_000, saw } = {}) {
  const end = Date.now() + within;
  for (;;) {
    // A check that never answers (a request the server holds) fails once
    // within has passed, as a check that keeps answering false does.
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(() => resolve(kLate), Math.max(0, end - Date.now()) + 1000)));
    const answer = await Promise.race([Promise.resolve().then(check), late]);
    clearTimeout(timer);
    if (answer === kLate) throw new Error(`no answer within ${within} ms from: ${check}`);
    if (answer) return;
    if (Date.now() > end) {
      let seen = "";
      if (saw) seen = `\nwhat was there instead: ${await Promise.resolve().then(saw).catch((err) => `(unreadable: ${err})`)}`;
      throw new Error(`still not so after ${within} ms: ${check}${seen}`);
    }
    await sleep(20);
  }
}
