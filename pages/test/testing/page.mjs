// The main page opened on a test server of its own, for the browser tests.
import assert from "node:assert/strict";
import { join } from "node:path";
import { openPage } from "./browser.mjs";
import { startServer } from "./server.mjs";

// Starts a test server with options, opens the main page on it and waits
// until the page started, then runs body with the page, its context, the
// problems it reported, the server and file (a path in the shown vault).
// Fails on every problem that filter leaves; takes everything down after.
// prepare and contextOptions are openPage's.
export async function withServedPage(browser, options, body, { filter = (problems) => problems, prepare, contextOptions } = {}) {
  const server = await startServer(options);
  const opened = await openPage(browser, `${server.pageUrl}/`, { prepare: prepare && ((page) => prepare(page, server)), contextOptions });
  try {
    await opened.page.waitForSelector("[data-testid=app][data-started=yes]").catch(async (err) => {
      throw new Error(`${err.message}${await describePage(opened)}`);
    });
    try {
      await body({ ...opened, server, file: (p) => join(server.vault, p) });
    } catch (err) {
      // A failure that shows up only on a busy machine is read from this.
      if (err instanceof Error) err.message += await describePage(opened);
      throw err;
    }
    assert.deepEqual(filter(opened.problems), []);
  } finally {
    await opened.context.close();
    await server.stop();
  }
}

// What the page reported, what it still waits for, the words it shows (read
// for a few seconds at most: the page may be stuck) and its last console lines.
async function describePage(opened) {
  const shown = await opened.page
    .locator("body")
    .innerText({ timeout: 5000 })
    .then((text) => text.replace(/\n{2,}/g, "\n").slice(0, 4000))
    .catch((err) => `(unreadable: ${err})`);
  return `\nwhat the page reported:\n${opened.problems.join("\n")}\nunanswered:\n${opened.pending().join("\n")}\nwhat the page showed:\n${shown}\nwhat it last said:\n${opened.said.join("\n")}`;
}
