// Debian's chromium through playwright-core. Every console error, page error
// and policy violation a page reports is kept, and the tests fail on any. A
// failed load reads "… status of 501 () (/path)": over HTTP/2 an answer
// carries no reason phrase, so filters match the number alone.
import { after } from "node:test";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.QUORL_CHROMIUM ?? "/usr/bin/chromium";

// args are further chromium flags (such as its autoplay policy).
export async function launch({ args = [] } = {}) {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

// One browser for the tests of a file, closed after the last of them.
export async function launchForFile(options) {
  const browser = await launch(options);
  after(() => browser.close());
  return browser;
}

// Reports each policy violation as a console error, so that none goes unseen.
export async function watchPolicy(context) {
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`policy violation: ${e.effectiveDirective} ${e.blockedURI}`);
    });
  });
}

// prepare runs with the page before it loads (to route its requests);
// contextOptions go to the browser context (such as its colorScheme). The
// context takes the test server's proxy on its word: its certificate is
// one made for the run (see server.mjs).
export async function openPage(browser, url, { prepare, contextOptions = {} } = {}) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, ...contextOptions });
  await watchPolicy(context);
  const page = await context.newPage();
  const problems = [];
  // The page's last words of any kind, for a failure's message.
  const said = [];
  page.on("console", (message) => {
    said.push(`${message.type()}: ${message.text()}`);
    if (said.length > 40) said.shift();
    // A failed load names only its status; its address says what failed.
    const where = message.location()?.url;
    if (message.type() === "error") problems.push(`console: ${message.text()}${where ? ` (${new URL(where).pathname})` : ""}`);
  });
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  // The requests not answered yet, to tell what a page that hangs waits for.
  const pending = new Set();
  page.on("request", (r) => pending.add(r));
  page.on("requestfinished", (r) => pending.delete(r));
  page.on("requestfailed", (r) => pending.delete(r));
  page.on("dialog", (dialog) => {
    problems.push(`dialog: ${dialog.message()}`);
    void dialog.dismiss();
  });
  if (prepare) await prepare(page);
  await page.goto(url);
  return { page, context, problems, said, pending: () => [...pending].map((r) => new URL(r.url()).pathname) };
}
