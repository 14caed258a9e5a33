// Polls check until it answers true; the test's own time-out bounds the wait.
import { setTimeout as sleep } from "node:timers/promises";

export async function eventually(check) {
  for (;;) {
    if (await check()) return;
    await sleep(20);
  }
}
