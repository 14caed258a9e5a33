// Reads UTF-8 HTML on stdin, writes {title, textContent} of the published
// article finder (default settings) as JSON on stdout; null when none.
const { JSDOM } = require("jsdom");
const { Readability } = require("@mozilla/readability");
const chunks = [];
process.stdin.on("data", (c) => chunks.push(c));
process.stdin.on("end", () => {
  const html = Buffer.concat(chunks).toString("utf8");
  const dom = new JSDOM(html, { url: "https://example.org/page.html" });
  const article = new Readability(dom.window.document).parse();
  process.stdout.write(JSON.stringify(article ? { title: article.title, textContent: article.textContent } : null));
});
