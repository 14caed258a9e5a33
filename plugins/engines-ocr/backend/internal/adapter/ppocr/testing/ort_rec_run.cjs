// Runs the recognition model with onnxruntime-node on the very line tensors
// our reader made (dumped by the benchmark) and prints the mean nanoseconds
// of one pass over all batches: the anchor our pre- and post-processing is
// measured against.
//
// node ort_rec_run.cjs NODE_MODULES MODEL TENSORS HEIGHT THREADS REPEAT
// TENSORS: for each batch, int32 count and width (little-endian), then
// count x 3 x HEIGHT x width float32 values.
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, model, tensors, height, threads = '1', repeat = '3'] = process.argv.slice(2);
const ort = require(path.resolve(modules, 'onnxruntime-node'));

async function main() {
  const session = await ort.InferenceSession.create(model, {
    intraOpNumThreads: Number(threads),
    graphOptimizationLevel: 'all',
  });
  const bytes = fs.readFileSync(tensors);
  const h = Number(height);
  const feeds = [];
  for (let at = 0; at < bytes.length;) {
    const n = bytes.readInt32LE(at);
    const w = bytes.readInt32LE(at + 4);
    at += 8;
    const count = n * 3 * h * w;
    const data = new Float32Array(bytes.buffer.slice(bytes.byteOffset + at, bytes.byteOffset + at + count * 4));
    at += count * 4;
    feeds.push({ [session.inputNames[0]]: new ort.Tensor('float32', data, [n, 3, h, w]) });
  }
  for (const f of feeds) await session.run(f);
  const passes = Number(repeat);
  const start = process.hrtime.bigint();
  for (let i = 0; i < passes; i++) {
    for (const f of feeds) await session.run(f);
  }
  console.log(String((process.hrtime.bigint() - start) / BigInt(passes)));
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
