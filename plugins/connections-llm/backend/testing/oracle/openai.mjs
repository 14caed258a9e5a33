// The published OpenAI client against the fake service, one request per
// step of a plan, in order: a streamed chat rebuilt from its chunks (text,
// tool calls by index, the last finish reason), an embedding, a model list.
// Prints one JSON array of the results; a step that throws gives {thrown}.
// Usage: node openai.mjs NODE_MODULES_DIR BASE_URL PLAN_JSON_FILE
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const [modules, baseURL, planFile] = process.argv.slice(2);
const require = createRequire(modules + "/");
const { OpenAI } = require("openai");
const client = new OpenAI({ baseURL, apiKey: "sk-oracle", maxRetries: 0, timeout: 10000 });
const plan = JSON.parse(readFileSync(planFile, "utf8"));

async function chat() {
  const stream = await client.chat.completions.create({
    model: "m1",
    messages: [{ role: "user", content: "hi" }],
    stream: true,
  });
  let text = "";
  let finish = null;
  const calls = [];
  for await (const chunk of stream) {
    for (const choice of chunk.choices ?? []) {
      const delta = choice.delta ?? {};
      if (typeof delta.content === "string") text += delta.content;
      for (const piece of delta.tool_calls ?? []) {
        const call = (calls[piece.index] ??= { id: "", name: "", arguments: "" });
        if (piece.id && !call.id) call.id = piece.id;
        if (piece.function?.name && !call.name) call.name = piece.function.name;
        if (piece.function?.arguments) call.arguments += piece.function.arguments;
      }
      if (choice.finish_reason) finish = choice.finish_reason;
    }
  }
  return { text, calls: calls.filter(Boolean), finish };
}

async function embed(step) {
  const answer = await client.embeddings.create({ model: "m1", input: step.input, encoding_format: "float" });
  return { vectors: answer.data.map((d) => d.embedding) };
}

async function models() {
  const ids = [];
  for await (const model of client.models.list()) ids.push(model.id);
  return { ids };
}

const results = [];
for (const step of plan) {
  try {
    if (step.op === "chat") results.push(await chat());
    else if (step.op === "embed") results.push(await embed(step));
    else if (step.op === "models") results.push(await models());
    else results.push({ thrown: "unknown step " + step.op });
  } catch (err) {
    results.push({ thrown: String(err && err.message ? err.message : err) });
  }
}
process.stdout.write(JSON.stringify(results));
