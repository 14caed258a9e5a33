// The greedy token-and-duration loop run with onnxruntime-node, the
// independent binding of the same runtime, on the three transducer graphs:
// the oracle the engine's token ids are compared with.
//
// node ort_transducer.cjs NODE_MODULES MODEL_DIR FEATURES_F32 FRAMES
// FEATURES_F32 holds [128, FRAMES] float32 values; prints the ids as JSON.
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, dir, featuresPath, framesText] = process.argv.slice(2);
const ort = require(path.resolve(modules, 'onnxruntime-node'));

function argmax(a, from, to) {
  let best = from;
  for (let i = from + 1; i < to; i++) if (a[i] > a[best]) best = i;
  return best - from;
}

async function main() {
  const open = (name) => ort.InferenceSession.create(path.join(dir, name), { intraOpNumThreads: 1 });
  const [encoder, decoder, joiner] = await Promise.all(
    ['encoder.int8.onnx', 'decoder.int8.onnx', 'joiner.int8.onnx'].map(open));
  const pieces = fs.readFileSync(path.join(dir, 'tokens.txt'), 'utf8').trim().split('\n');
  const blank = pieces.length - 1;
  const T = Number(framesText);
  const raw = fs.readFileSync(featuresPath);
  const features = new Float32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  const enc = await encoder.run({
    audio_signal: new ort.Tensor('float32', features, [1, 128, T]),
    length: new ort.Tensor('int64', BigInt64Array.from([BigInt(T)]), [1]),
  });
  const out = enc.outputs;
  const F = out.dims[2];
  let frames = F;
  const n = Number(enc.encoded_lengths.data[0]);
  if (n >= 0 && n < F) frames = n;
  let state = new Float32Array(1280);
  let cell = new Float32Array(1280);
  const predict = async (token) => {
    const r = await decoder.run({
      targets: new ort.Tensor('int32', Int32Array.from([token]), [1, 1]),
      target_length: new ort.Tensor('int32', Int32Array.from([1]), [1]),
      'states.1': new ort.Tensor('float32', state, [2, 1, 640]),
      'onnx::Slice_3': new ort.Tensor('float32', cell, [2, 1, 640]),
    });
    state = Float32Array.from(r.states.data);
    cell = Float32Array.from(r['162'].data);
    return Float32Array.from(r.outputs.data);
  };
  let prediction = await predict(blank);
  const tokens = [];
  let t = 0;
  let emitted = 0;
  while (t < frames) {
    const frame = new Float32Array(1024);
    for (let i = 0; i < 1024; i++) frame[i] = out.data[t + i * F];
    const r = await joiner.run({
      encoder_outputs: new ort.Tensor('float32', frame, [1, 1024, 1]),
      decoder_outputs: new ort.Tensor('float32', prediction, [1, 640, 1]),
    });
    const s = r.outputs.data;
    const token = argmax(s, 0, blank + 1);
    let step = argmax(s, blank + 1, s.length);
    if (token !== blank) {
      tokens.push(token);
      prediction = await predict(token);
      emitted++;
    }
    if (step < 1 && (token === blank || emitted >= 10)) step = 1;
    t += step;
    if (step >= 1) emitted = 0;
  }
  console.log(JSON.stringify(tokens));
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
