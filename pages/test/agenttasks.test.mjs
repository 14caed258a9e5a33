// The agent tasks page in Debian's chromium against the real plugin host
// running the coding-agent adapters' own programs (their folders as the
// build lays them out), each driving the stand-in agent program of
// libs/plugin/agents/testing: a task's frames shown in the order the agent
// sent them, the permission questions the user answers ("Deny", "Allow")
// reaching the agent, Stop ending the agent's process, and an adapter whose program
// is not on the machine naming the setting that points at it.
import assert from "node:assert/strict";
import { chmod, mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture, pagesDir } from "./testing/server.mjs";

const kAdapters = ["qx.quorl.agents.acp", "qx.quorl.agents.claude", "qx.quorl.agents.codex", "qx.quorl.agents.antigravity"];
// The plugin whose rows the page runs tasks on: it may use every connection serving tasks.
const kAssistant = "qx.quorl.agents.quorl";
const kStandIns = join(pagesDir, "..", "libs/plugin/agents/testing");

const browser = await launchForFile();

const post = async (server, path, body) => {
  const reply = await fetch(`${server.url}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const text = await reply.text();
  assert.equal(reply.status, 200, `${path}: ${text}`);
  return JSON.parse(text);
};

const lines = async (path) =>
  (await readFile(path, "utf8").catch(() => ""))
    .split("\n")
    .filter((l) => l)
    .map((l) => JSON.parse(l));

const isRunning = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The stand-in ACP agent behind a program of its own that hands it its
// scenario (plugins pass only their own environment on); its log notes
// each line's process.
async function standInAgent(dir, scenario) {
  const file = join(dir, "scenario.json");
  await writeFile(file, JSON.stringify({ log: join(dir, "agent.log"), ...scenario }));
  const program = join(dir, "stand-in-agent");
  await writeFile(program, `#!/bin/sh\nQUORL_ACP_SCENARIO='${file}' exec '${process.execPath}' '${join(kStandIns, "acp/acp.js")}' "$@"\n`);
  await chmod(program, 0o755);
  return program;
}

// The agent's questions about its own commands, each with the choices it
// offers (never the always-allow one, which the page does not show).
const permission = (id, title) => ({
  permission: {
    toolCall: { toolCallId: id, title, kind: "execute" },
    options: [
      { optionId: `${id}-yes`, name: "Allow", kind: "allow_once" },
      { optionId: `${id}-always`, name: "Always allow", kind: "allow_always" },
      { optionId: `${id}-no`, name: "Deny", kind: "reject_once" },
    ],
  },
});
// What the user answers, and what the agent must hear.
const kQuestions = [
  { id: "rm-1", title: "Remove the build folder", click: "Deny", hears: "rm-1-no" },
  { id: "test-1", title: "Run the tests", click: "Allow", hears: "test-1-yes" },
];

const say = (text) => ({ update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } } });

const kScenario = {
  prompts: [
    [
      { update: { sessionUpdate: "agent_thought_chunk", content: { type: "text", text: "The tide note first." } } },
      say("Reading "),
      say("the note."),
      { update: { sessionUpdate: "tool_call", toolCallId: "e1", title: "Edit the tide note", kind: "edit", status: "in_progress", rawInput: { path: "Sea/Tide.md", about: "high water" } } },
      ...kQuestions.map((q) => permission(q.id, q.title)),
      { update: { sessionUpdate: "tool_call_update", toolCallId: "e1", status: "completed", content: [{ type: "diff", path: "Sea/Tide.md", oldText: "noon", newText: "one" }] } },
      say("Done."),
      { stop: "end_turn" },
    ],
  ],
  promptsByText: { "keep going": [say("Working on it"), { waitCancel: true }] },
  models: { availableModels: [{ modelId: "tide-small", name: "Tide Small" }, { modelId: "tide-large", name: "Tide Large" }], currentModelId: "tide-small" },
};

const delta = (delta) => ({ type: "stream_event", event: { type: "content_block_delta", delta } });
// Claude Code's stream of the same task: thought, text in two pieces, a
// tool call whose input streams in, its result, more text.
const kClaudeLines = [
  delta({ type: "thinking_delta", thinking: "The tide note first." }),
  delta({ type: "text_delta", text: "Reading " }),
  delta({ type: "text_delta", text: "the note." }),
  { type: "stream_event", event: { type: "content_block_start", content_block: { type: "tool_use", id: "tu1", name: "Edit" } } },
  delta({ type: "input_json_delta", partial_json: '{"path":"Sea/Tide.md",' }),
  delta({ type: "input_json_delta", partial_json: '"about":"high water"}' }),
  { type: "stream_event", event: { type: "content_block_stop" } },
  { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "tu1", is_error: false }] } },
  delta({ type: "text_delta", text: "Done." }),
  { type: "result", subtype: "success", result: "Done.", session_id: "cs-1" },
];

// Codex's events of the same task: the reasoning and each message whole,
// a tool call started and completed.
const item = (type, item) => ({ type, item });
const kCodexLines = [
  { type: "thread.started", thread_id: "th-1" },
  item("item.completed", { type: "reasoning", text: "The tide note first." }),
  item("item.completed", { type: "agent_message", text: "Reading the note." }),
  item("item.started", { type: "mcp_tool_call", id: "x1", tool: "Edit", arguments: { path: "Sea/Tide.md", about: "high water" } }),
  item("item.completed", { type: "mcp_tool_call", id: "x1", status: "completed" }),
  item("item.completed", { type: "agent_message", text: "Done." }),
  { type: "turn.completed" },
];

// Antigravity's events: answer text as steps, a tool block, the result.
const step = (text) => ({ event: "step_update", step_update: { conversation_id: "ag-1", step_type: "agent_response", text_delta: text } });
const kAntigravityLines = [
  step("Reading "),
  step("the note."),
  { type: "stream_event", event: { type: "content_block_start", content_block: { type: "tool_use", name: "Edit", input: { path: "Sea/Tide.md", about: "high water" } } } },
  { type: "stream_event", event: { type: "content_block_stop" } },
  step("Done."),
  { event: "result", result: { status: "success", conversation_id: "ag-1" } },
];

// The stand-ins of Claude Code, Codex and Antigravity as the programs
// "claude", "codex" and "agy" on the search path.
async function standInPrograms(dir) {
  const bin = join(dir, "bin");
  await mkdir(bin);
  for (const [name, lines, script] of [
    ["claude", kClaudeLines, "claude/claude.js"],
    ["codex", kCodexLines, "codex/codex.js"],
    ["agy", kAntigravityLines, "antigravity/antigravity.js"],
  ]) {
    const file = join(dir, `${name}-scenario.json`);
    await writeFile(file, JSON.stringify({ lines, log: join(dir, `${name}.log`) }));
    const program = join(bin, name);
    await writeFile(program, `#!/bin/sh\nQUORL_STUB_SCENARIO='${file}' exec '${process.execPath}' '${join(kStandIns, script)}' "$@"\n`);
    await chmod(program, 0o755);
  }
  return { PATH: `${bin}:${process.env.PATH}` };
}

// The editor over a vault with the adapters and the assistant laid out, an
// ACP connection to the stand-in made as the connections page makes it
// (and with programs, the other adapters' stand-ins on the search path),
// and the agent tasks page open.
async function withTasks(body, { programs = false } = {}) {
  const dir = await fixture({ "Harbour/Sea/Tide.md": "# Tide\n\nHigh water at noon.\n" });
  try {
    const program = await standInAgent(dir.dir, kScenario);
    const env = programs ? await standInPrograms(dir.dir) : {};
    const plugins = [kAssistant, ...kAdapters].map((id) => bundledPluginFolder(id));
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Harbour")], plugins, env }, async (opened) => {
      await post(opened.server, "/quorl.v1.ProviderConnectionService/CreateProviderConnection", { typeId: "qx.quorl.agents.acp/acp", name: "Stand-in agent", fields: { program } });
      await runCommand(opened.page, "app:agent-tasks");
      await opened.page.getByTestId("agent-tasks").waitFor();
      await body({ ...opened, dir: dir.dir });
    });
  } finally {
    await dir.remove();
  }
}

const start = async (page, agent, prompt, model) => {
  await page.getByTestId("agent-connection").locator("option", { hasText: agent }).waitFor({ state: "attached" });
  await page.getByTestId("agent-connection").selectOption({ label: agent });
  if (model) {
    // The adapter learns its agent's models in the background: the list is
    // asked again as the picker is opened. A learning that timed out on a
    // loaded machine is tried again only after the adapter's back-off (30 s),
    // so the wait allows for two more.
    const picker = page.getByTestId("agent-model");
    await eventually(async () => {
      await picker.dispatchEvent("focus");
      return (await picker.locator("option", { hasText: model }).count()) === 1;
    }, { within: 150_000 });
    await picker.selectOption({ label: model });
  }
  await page.getByTestId("agent-prompt").fill(prompt);
  await page.getByTestId("agent-start").click();
};

// What the frames show, in order: each item's kind and its words.
const shownFrames = (page) =>
  page.getByTestId("agent-frames").evaluate((el) =>
    [...el.children].map((c) => {
      const kind = c.dataset.testid.replace("agent-", "");
      if (kind === "question") return [kind, c.querySelector("span").textContent, c.querySelector("[data-testid=agent-question-answer]")?.textContent ?? ""];
      if (kind !== "tool") return [kind, c.textContent];
      const part = (id) => c.querySelector(`[data-testid=${id}]`)?.textContent ?? "";
      return [kind, c.querySelector("summary span").textContent, c.dataset.status, part("agent-tool-subject"), JSON.parse(part("agent-tool-input") || "null")];
    }),
  );

// Each adapter's frames of one task: its agent row, and the tool call as it
// shows it (the ACP agent gives its kind and whole input at the start, and
// the file its edit changed; Claude Code streams the input, which gives
// the subject once whole; Codex and Antigravity give the input at the start).
const kFrameCases = [
  {
    agent: "Stand-in agent",
    model: "Tide Large",
    questions: kQuestions,
    tool: ["tool", "Edit the tide note", "done", "high water", { path: "Sea/Tide.md", about: "high water" }],
    files: ["Sea/Tide.md"],
  },
  { agent: "Claude Code", tool: ["tool", "Edit", "done", "high water", null], files: [] },
  { agent: "OpenAI Codex", tool: ["tool", "Edit", "done", "high water", { path: "Sea/Tide.md", about: "high water" }], files: [] },
  // Antigravity shares no reasoning, and its calls end with the task.
  { agent: "Antigravity", thinks: false, tool: ["tool", "Edit", "done", "high water", { path: "Sea/Tide.md", about: "high water" }], files: [] },
];

test("a task's frames show in the order the agent sent them, and the user's answers to its questions reach it", async () => {
  await withTasks(
    async ({ page, dir }) => {
      for (const c of kFrameCases) {
        await start(page, c.agent, "Fix the tide note", c.model);
        // The task waits for each question until the user answers it.
        for (const q of c.questions ?? []) {
          const asked = page.locator("[data-testid=agent-question][data-answered=no]").filter({ hasText: q.title });
          await asked.waitFor();
          assert.deepEqual(await asked.getByRole("button").allTextContents(), ["Allow", "Deny"]);
          await asked.getByRole("button", { name: q.click, exact: true }).click();
        }
        await page.locator("[data-testid=agent-frames][data-state=ended]").waitFor();
        const questions = (c.questions ?? []).map((q) => ["question", q.title, `Answered: ${q.click}`]);
        assert.deepEqual(
          await shownFrames(page),
          [...(c.thinks === false ? [] : [["thought", "The tide note first."]]), ["message", "Reading the note."], c.tool, ...questions, ["message", "Done."]],
          c.agent,
        );
        assert.deepEqual(await page.locator("[data-testid=agent-files] li").allTextContents(), c.files, c.agent);
        assert.equal(await page.getByTestId("agent-ended").textContent(), "The task finished.", c.agent);
        assert.equal(await page.getByTestId("agent-problem").count(), 0, c.agent);
      }
      // The ACP agent's turn ran on the model chosen from its list, and it
      // heard the user's answers.
      const log = await lines(join(dir, "agent.log"));
      const chosen = log.filter((l) => l.recv?.method === "session/set_model" || l.recv?.method === "session/set_config_option");
      assert.deepEqual(chosen.map((l) => l.recv.params.modelId ?? l.recv.params.value), ["tide-large"]);
      const asked = log.filter((l) => l.event === "permission");
      assert.deepEqual(
        asked.map((l) => l.outcome),
        kQuestions.map((q) => ({ outcome: { outcome: "selected", optionId: q.hears } })),
      );
    },
    { programs: true },
  );
});

test("Stop ends the task and the agent's process", async () => {
  await withTasks(async ({ page, dir }) => {
    await start(page, "Stand-in agent", "keep going until stopped");
    await page.getByTestId("agent-message").filter({ hasText: "Working on it" }).waitFor();
    // The process that runs the turn (others list the agent's models).
    const pids = (await lines(join(dir, "agent.log"))).filter((l) => l.recv?.method === "session/prompt").map((l) => l.pid);
    assert.equal(pids.length, 1);
    assert.ok(isRunning(pids[0]));
    await page.getByTestId("agent-stop").click();
    await page.locator("[data-testid=agent-frames][data-state=stopped]").waitFor();
    await eventually(async () => (await lines(join(dir, "agent.log"))).some((l) => l.event === "cancel"));
    await eventually(() => !pids.some(isRunning));
    assert.equal(await page.getByTestId("agent-start").isEnabled(), true);
  });
});

test("an adapter whose program is not on the machine names the setting that points at it", async () => {
  await withTasks(async ({ page }) => {
    const missing = page.getByTestId("agent-missing");
    await eventually(async () => (await missing.count()) === 3);
    const said = Object.fromEntries(await missing.evaluateAll((els) => els.map((e) => [e.dataset.type, e.textContent])));
    for (const [type, name] of [
      ["qx.quorl.agents.claude/claude-code", "Claude Code"],
      ["qx.quorl.agents.codex/codex", "OpenAI Codex"],
      ["qx.quorl.agents.antigravity/antigravity", "Antigravity"],
    ]) {
      assert.match(said[type] ?? "", new RegExp(`^${name} was not found on this computer: install it, or set “Program path” in the settings of `), type);
    }
  });
});
