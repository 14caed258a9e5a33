// Polls check until it answers true. A wait that never ends fails once
// within has passed, so that a fault shows as a failure rather than as a
// whole file hanging; the bound is far above what any wait takes.
import { setTimeout as sleep } from "node:timers/promises";

export async function eventually(check, { within = 60_000 } = {}) {
  const end = Date.now() + within;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`still not so after ${within} ms: ${check}`);
    await sleep(20);
  }
}
