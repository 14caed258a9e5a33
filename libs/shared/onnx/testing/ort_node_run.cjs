// Runs a graph with onnxruntime-node, the independent binding of the same
// runtime, and prints its float output as JSON: the oracle our binding's
// runs are compared with.
//
// node ort_node_run.cjs NODE_MODULES GRAPH BATCH SEQ IDS MASK [OUTPUT] [THREADS] [REPEAT]
// IDS and MASK are comma-separated; with REPEAT the run is timed instead
// and the mean nanoseconds per run are printed.
'use strict';
const path = require('path');
const [modules, graph, batch, seq, ids, mask, output = 'last_hidden_state', threads = '1', repeat = '0'] =
  process.argv.slice(2);
const ort = require(path.resolve(modules, 'onnxruntime-node'));

async function main() {
  const session = await ort.InferenceSession.create(graph, {
    intraOpNumThreads: Number(threads),
    graphOptimizationLevel: 'all',
  });
  const dims = [Number(batch), Number(seq)];
  const feeds = {
    input_ids: new ort.Tensor('int64', BigInt64Array.from(ids.split(','), BigInt), dims),
    attention_mask: new ort.Tensor('int64', BigInt64Array.from(mask.split(','), BigInt), dims),
  };
  const n = Number(repeat);
  if (n > 0) {
    await session.run(feeds);
    const start = process.hrtime.bigint();
    for (let i = 0; i < n; i++) await session.run(feeds);
    console.log(String((process.hrtime.bigint() - start) / BigInt(n)));
    return;
  }
  const out = await session.run(feeds);
  console.log(JSON.stringify({ dims: out[output].dims, data: Array.from(out[output].data) }));
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
