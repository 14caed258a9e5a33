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
    await opened.page.waitForSelector("[data-testid=app][data-started=yes]").catch((err) => {
      const waiting = opened.pending().join("\n");
      throw new Error(`${err.message}\nwhat the page reported:\n${opened.problems.join("\n")}\nunanswered:\n${waiting}`);
    });
    await body({ ...opened, server, file: (p) => join(server.vault, p) });
    assert.deepEqual(filter(opened.problems), []);
  } finally {
    await opened.context.close();
    await server.stop();
  }
}
