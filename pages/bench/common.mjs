// What the page benchmarks share: percentiles, a pause, and a Connect call
// to the test server as JSON.

// The p-th percentile (0–100) of the values, by the nearest rank below.
export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A unary call of a window service; a failure names the method, the status
// and what the server said.
export async function call(server, service, method, body) {
  const reply = await fetch(`${server.url}/quorl.v1.${service}/${method}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "Connect-Protocol-Version": "1" },
    body: JSON.stringify(body),
  });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${method} answered ${reply.status}: ${text}`);
  return JSON.parse(text);
}
