// A stand-in for an OpenAI-compatible model service on 127.0.0.1, and the
// window's set-up that makes the built-in assistant talk to it.
//
// The service lists its models on GET "/v1/models" and answers each POST
// "/v1/chat/completions" with server-sent events from the next script the
// test queued (a plain "ok" once none is left). A script is a list of
// steps: text(t), toolCall(id, name, args) and finish(reason) send one
// chunk each; any other step is a function whose promise the service waits
// for before the next step, so a test can hold a chunk back until it has
// seen the page paint the ones before. Each request is kept as
// { body, ended, closed }: body the JSON the client sent, ended whether
// the whole answer went out, closed a promise that settles when the
// client's connection closed (true when that came before the end; closedAt
// its time),
// authorization the request's "Authorization" header, and sentAt the times
// each chunk was written (milliseconds since the epoch, as the page's
// performance.timeOrigin + performance.now() counts them).
import { createServer } from "node:http";
import { performance } from "node:perf_hooks";

export const text = (content) => ({ choices: [{ delta: { content } }] });
export const toolCall = (id, name, args) => ({
  choices: [{ delta: { tool_calls: [{ index: 0, id, type: "function", function: { name, arguments: JSON.stringify(args) } }] } }],
});
export const finish = (reason = "stop") => ({ choices: [{ delta: {}, finish_reason: reason }] });

export async function startModelService({ models = ["stand-in"] } = {}) {
  const scripts = [];
  const requests = [];
  const sockets = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (req.method === "GET" && url.pathname === "/v1/models") {
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ object: "list", data: models.map((id) => ({ id, object: "model" })) }));
      return;
    }
    if (req.method !== "POST" || url.pathname !== "/v1/chat/completions") {
      res.writeHead(404).end();
      return;
    }
    let raw = "";
    req.setEncoding("utf8");
    req.on("data", (piece) => (raw += piece));
    req.on("end", async () => {
      const kept = { body: JSON.parse(raw), authorization: req.headers.authorization ?? "", ended: false, sentAt: [] };
      kept.closed = new Promise((resolve) =>
        res.once("close", () => {
          kept.closedAt = performance.timeOrigin + performance.now();
          resolve(!kept.ended);
        }),
      );
      requests.push(kept);
      const steps = scripts.shift() ?? [text("ok"), finish()];
      res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
      res.flushHeaders();
      for (const step of steps) {
        if (res.destroyed) return;
        if (typeof step === "function") await step();
        else {
          res.write(`data: ${JSON.stringify(step)}\n\n`);
          kept.sentAt.push(performance.timeOrigin + performance.now());
        }
      }
      if (res.destroyed) return;
      kept.ended = true;
      res.end("data: [DONE]\n\n");
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.once("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    // Queues the answer of the next request.
    script: (...steps) => scripts.push(steps),
    // Stops listening and drops every connection: the service is down.
    async stop() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A gate a script waits at until the test opens it.
export function gate() {
  let open;
  const opened = new Promise((resolve) => (open = resolve));
  const step = () => opened;
  step.open = open;
  return step;
}

export async function call(server, method, body) {
  const reply = await fetch(`${server.url}/quorl.v1.${method}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "Connect-Protocol-Version": "1" },
    body: JSON.stringify(body),
  });
  const answer = await reply.json();
  if (!reply.ok) throw new Error(`${method}: ${reply.status} ${JSON.stringify(answer)}`);
  return answer;
}

export const kAssistant = "qx.quorl.agents.quorl";

// Makes the window's connections as a user would on the connections page:
// an OpenAI-compatible one named "Stand-in" at baseUrl (when given, with
// the API key key when given), and one more for each of more ({ name,
// baseUrl }), as the assistant's model connections in that order; and the
// assistant's own (unless assistant is false). Answers their ids: service
// (the first), services (all) and assistant.
export async function setUpAssistant(server, { baseUrl, key, more = [], assistant = true } = {}) {
  const made = { services: [] };
  const services = baseUrl ? [{ name: "Stand-in", baseUrl, key }, ...more] : more;
  for (const s of services) {
    const service = await call(server, "ProviderConnectionService/CreateProviderConnection", {
      typeId: "qx.quorl.connections.llm/openai-compatible",
      name: s.name,
      fields: { baseUrl: s.baseUrl },
      secrets: s.key ? { apiKey: s.key } : {},
    });
    if (!service.connection) throw new Error(`no connection made: ${JSON.stringify(service)}`);
    made.services.push(service.connection.id);
  }
  made.service = made.services[0];
  if (made.services.length > 0) {
    await call(server, "SettingsService/WriteSettings", {
      settings: [{ at: [kAssistant, "chatConnections"], value: JSON.stringify(made.services.map((connection) => ({ connection }))) }],
    });
  }
  if (assistant) {
    const own = await call(server, "ProviderConnectionService/CreateProviderConnection", { typeId: `${kAssistant}/quorl-assistant`, name: "Assistant", fields: {} });
    if (!own.connection) throw new Error(`no assistant connection made: ${JSON.stringify(own)}`);
    made.assistant = own.connection.id;
  }
  return made;
}
