// Test-only: posts body to url with the bearer token and prints every event
// of the answer's stream, as eventsource-parser reads it, as one JSON line
// {"event", "data"}; a parse error is printed as {"error"}. Usage:
//   node oracle.cjs <url> <token> <body>
'use strict';
const { createParser } = require('eventsource-parser');

async function main() {
  const [url, token, body] = process.argv.slice(2);
  const parser = createParser({
    onEvent: (e) => process.stdout.write(JSON.stringify({ event: e.event ?? '', data: e.data }) + '\n'),
    onError: (err) => process.stdout.write(JSON.stringify({ error: String(err.message) }) + '\n'),
  });
  const response = await fetch(url, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body,
  });
  process.stdout.write(JSON.stringify({ status: response.status, type: response.headers.get('content-type') }) + '\n');
  const decoder = new TextDecoder();
  for await (const chunk of response.body) parser.feed(decoder.decode(chunk, { stream: true }));
}

main().catch((err) => {
  process.stdout.write(JSON.stringify({ error: String(err) }) + '\n');
  process.exit(1);
});
