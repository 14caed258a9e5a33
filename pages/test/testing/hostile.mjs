// The hostile front-end of the frame tests and the calls they make past its
// context: raw calls as the app, and the page's channel driven from inside
// the frame with the port the front-end took hold of.

// Registers its one command, taking hold of the channel's port as the frame
// runtime first posts on it (a patched postMessage: the frame may start
// before the channel comes, and post its registration only then), and leaves
// its context and the port for the test to drive from inside the frame.
export const kHostileModule = `
export function activate(ctx) {
  globalThis.hostileCtx = ctx;
  const send = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (...args) {
    MessagePort.prototype.postMessage = send;
    globalThis.hostilePort = this;
    return send.apply(this, args);
  };
  ctx.commands.register({ id: "hostile.try", title: "Hostile try", run: () => {} });
}
`;

// A window service called as the app's own page does, from its origin.
export async function callAsApp(server, path, body = {}) {
  const reply = await fetch(`${server.url}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  return { status: reply.status, body: await reply.json() };
}

// What the page answers a call the frame sends on the port itself.
export const overPort = (frame, name, arg) =>
  frame.evaluate(
    ([name, arg]) =>
      new Promise((resolve) => {
        const port = globalThis.hostilePort;
        const n = 900000 + Math.floor(Math.random() * 1000);
        const heard = (event) => {
          if (event.data?.t !== "answer" || event.data.n !== n) return;
          port.removeEventListener("message", heard);
          resolve(event.data.error !== undefined ? { refused: event.data.error } : { answered: event.data.value ?? null });
        };
        port.addEventListener("message", heard);
        port.postMessage({ t: "call", n, name, arg });
      }),
    [name, arg],
  );

// A note the frame sends on the port, which the page answers with nothing.
export const noteOverPort = (frame, name, arg) =>
  frame.evaluate(([name, arg]) => globalThis.hostilePort.postMessage({ t: "note", name, arg }), [name, arg]);
