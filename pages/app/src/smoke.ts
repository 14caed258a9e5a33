// The in-page smoke run: with "?smoke" in the address, the page checks what
// it needs of the window it runs in and reports "N passed, M failed" through
// the shell runtime (and on the body, for a browser that has no shell).
import { shellRuntime } from "@quorl/kit";
import { WindowService, clientOf } from "@quorl/quorl";
import { kWindowName } from "./services";

type Check = [string, () => Promise<void> | void];

const checks: Check[] = [
  [
    "the window's policy refuses eval",
    () => {
      let refused = false;
      try {
        // eslint-disable-next-line no-eval
        (0, eval)("1");
      } catch {
        refused = true;
      }
      if (!refused) throw new Error("eval ran");
    },
  ],
  [
    "the editor modules load",
    async () => {
      const cm = await import("@quorl/codemirror");
      if (typeof cm.EditorView !== "function") throw new Error("no EditorView");
    },
  ],
  [
    "the window service answers",
    async () => {
      await clientOf(WindowService).getCurrentVault({ window: kWindowName });
    },
  ],
  [
    "the window shell's runtime answers",
    async () => {
      const platform = await shellRuntime().platform?.();
      if (platform !== "linux") throw new Error(`platform ${String(platform)}`);
    },
  ],
  [
    "the page drew its title bar",
    () => {
      if (!document.querySelector("[data-testid=title-bar]")) throw new Error("no title bar");
    },
  ],
];

export async function runSmoke(): Promise<string> {
  let passed = 0;
  const failures: string[] = [];
  for (const [name, check] of checks) {
    try {
      await check();
      passed += 1;
    } catch (err) {
      failures.push(`${name}: ${err instanceof Error ? err.message : String(err)}`);
    }
  }
  const summary = `${passed} passed, ${failures.length} failed`;
  const report = [summary, ...failures].join("\n");
  document.body.dataset.smoke = summary;
  shellRuntime().report?.(report);
  return report;
}
