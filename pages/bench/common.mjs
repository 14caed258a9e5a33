// What the page benchmarks share: percentiles and their printed line, a
// figure's ratio to its floor, a pause, a Connect call to the test server as JSON, and the wait for a
// vault's first scan.

// The p-th percentile (0–100) of the values, by the nearest rank below.
export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// One printed figure: the p50 and p95 of values (ms), and how many of what.
export function figures(name, values, what, width = 36) {
  const at = (p) => percentile(values, p).toFixed(1).padStart(7);
  return `${name.padEnd(width)} p50 ${at(50)} ms   p95 ${at(95)} ms   (${values.length} ${what})`;
}

// The line beside a figure and its floor: how many times the floor's p50
// and p95 the figure's are.
export function ratioLine(name, values, floors, width = 36) {
  const at = (p) => `${(percentile(values, p) / Math.max(percentile(floors, p), 0.1)).toFixed(2)}×`.padStart(7);
  return `${name.padEnd(width)} p50 ${at(50)}      p95 ${at(95)}`;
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

// Until the shown vault's first scan is through.
export async function waitScanned(server) {
  for (const deadline = Date.now() + 300_000; Date.now() < deadline; ) {
    const state = await call(server, "VaultService", "GetVaultState", {});
    if (state.scan?.isReady) return;
    await sleep(200);
  }
  throw new Error("the vault was not scanned within five minutes");
}
