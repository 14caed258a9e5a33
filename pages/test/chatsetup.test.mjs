// The assistant's chat where the window has a model connection but the
// assistant no connection of its own, in Debian's chromium against the real
// plugin host and a stand-in OpenAI-compatible service on 127.0.0.1:
// without any model connection the chat sends the person to the connections
// page; with one it offers it, and that one choice makes the assistant's
// connection, picks its model and gets an answer, also after a reload.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { launchForFile } from "./testing/browser.mjs";
import { runCommand, scanned } from "./testing/editor.mjs";
import { eventually } from "./testing/eventually.mjs";
import { call, finish, startModelService, text } from "./testing/modelservice.mjs";
import { withServedPage } from "./testing/page.mjs";
import { bundledPluginFolder, fixture } from "./testing/server.mjs";

const kPlugins = ["qx.quorl.connections.llm", "qx.quorl.agents.quorl", "qx.quorl.agents.tools.vault", "qx.quorl.agents.tools.window"];

const browser = await launchForFile();

const openChat = async (page) => {
  await runCommand(page, "app:chat");
  const chat = page.getByTestId("chat-panel").getByTestId("chat");
  await chat.waitFor();
  return chat;
};

test("a model connection is offered to an assistant without one, and one choice makes it answer", async () => {
  const folders = kPlugins.map(bundledPluginFolder);
  for (const folder of folders) assert.ok(existsSync(join(folder, "manifest.json")), `no plugin at ${folder}: build quorl_bundled_plugins first`);
  const dir = await fixture({ "Coast/Tides.md": "# Tides\n\nThe tide turns twice a day.\n" });
  const service = await startModelService();
  try {
    await withServedPage(browser, { editor: true, vaults: [join(dir.dir, "Coast")], plugins: folders }, async ({ page, server }) => {
      await scanned(server);
      // No model connection at all: the way to the connections page.
      let chat = await openChat(page);
      await chat.getByTestId("no-models-connections").waitFor();
      assert.equal(await chat.getByTestId("use-connection").count(), 0);

      // A model connection made as the connections page makes one, and
      // nothing else: the chat offers it.
      const made = await call(server, "ProviderConnectionService/CreateProviderConnection", {
        typeId: "qx.quorl.connections.llm/openai-compatible",
        name: "Stand-in",
        fields: { baseUrl: service.baseUrl },
        secrets: { apiKey: "sk-test-setup" },
      });
      assert.ok(made.connection, JSON.stringify(made));
      await chat.getByRole("button", { name: "Read the models again" }).click();
      const use = chat.getByTestId("use-connection");
      await use.waitFor();
      assert.equal(await use.textContent(), "Use Stand-in");
      assert.equal(await use.getAttribute("data-connection"), made.connection.id);

      await use.click();
      const model = chat.getByRole("combobox", { name: "Model" });
      await eventually(async () => (await model.locator("option:checked").textContent()) === "Stand-in · stand-in");
      assert.equal(await chat.getByTestId("no-models").count(), 0);
      service.script(text("The tide turns twice a day."), finish());
      await chat.getByRole("textbox", { name: "Ask the assistant" }).fill("When does the tide turn?");
      await chat.getByRole("textbox", { name: "Ask the assistant" }).press("Enter");
      await eventually(async () => (await chat.getByTestId("chat-answer").last().textContent()).includes("The tide turns twice a day."));
      assert.equal(await chat.getByTestId("chat-failure").count(), 0);

      // The assistant's connection stays: after a reload it answers again.
      await page.reload();
      await page.waitForSelector("[data-testid=app][data-started=yes]");
      chat = await openChat(page);
      await eventually(async () => (await chat.getByRole("combobox", { name: "Model" }).locator("option:checked").textContent()) === "Stand-in · stand-in");
      service.script(text("Still here."), finish());
      await chat.getByRole("textbox", { name: "Ask the assistant" }).fill("Are you there?");
      await chat.getByRole("textbox", { name: "Ask the assistant" }).press("Enter");
      await eventually(async () => (await chat.getByTestId("chat-answer").last().textContent()).includes("Still here."));
    });
  } finally {
    await service.stop().catch(() => undefined);
    await dir.remove();
  }
});
