import { render } from "solid-js/web";
import { connectShell } from "@quorl/kit";
import { LogLevel } from "@quorl/quorl";
import { App } from "./App";
import { createKeyQueue } from "./keyqueue";
import { services } from "./services";

// Page errors go to the program's log rather than only to a console nobody sees.
function report(message: string, error: unknown) {
  const text = error instanceof Error ? `${error.message}\n${error.stack ?? ""}` : String(error);
  void services.log
    .writeLog({ level: LogLevel.ERROR, source: "page", message, propertiesJson: { error: JSON.stringify(text) } })
    .catch(() => undefined);
}
window.addEventListener("error", (e) => report("Page error", e.error ?? e.message));
window.addEventListener("unhandledrejection", (e) => report("Unhandled rejection", e.reason));

// What is typed from here until the page can take it is held for it.
const held = createKeyQueue(window);

// The window shell's runtime first: the title bar's controls, the page's
// platform and its report go through it.
void connectShell().then(() => {
  const root = document.getElementById("root")!;
  root.textContent = "";
  render(() => <App held={held} />, root);

  if (new URLSearchParams(location.search).has("smoke")) {
    // After the first paint, so the checks see the page as a user would.
    requestAnimationFrame(() => void import("./smoke").then((m) => m.runSmoke()));
  }
});
