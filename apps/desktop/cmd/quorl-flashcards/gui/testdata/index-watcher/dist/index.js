// A front-end for the window tests: it calls its backend's echo service once,
// which starts the backend; what the backend does is the test's script.
export function activate() {
  void fetch("/qx.test.index.watcher.EchoService/Echo", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: "{}",
  }).catch(() => undefined);
}
