#!/usr/bin/python3
"""Writes the synthetic model repository the onnx binding's tests run.

Usage: make_graphs.py OUT_DIR

OUT_DIR gets, laid out as a model hub repository:
  onnx/model.onnx            weights in onnx/model.onnx_data (external data)
  onnx/model_quantized.onnx  weights in onnx/model_quantized.onnx_data
  tokenizer.json             a stand-in; the binding never reads it
  listing.json               the hub's answer for the revision, with digests
  <graph>.expected           numpy's output for fixed ids ("b s h", ids, mask, output)
  bench/encoder.onnx         a 6-layer synthetic encoder (hidden 384) for the benchmarks
  engine/<variant>/          model folders of the embedding engine: model.onnx
                             (a seeded 8000 x 32 table looked up and masked),
                             tokenizer.json (the tokenizer tests' WordPiece
                             file) and emb.f32, the table as raw float32;
                             engine/encoder-6/model.onnx, the benchmark encoder
                             over the 8,000 pieces of the Unigram test model
  rerank/<variant>/          cross-encoders of the reranking engine, each
                             onnx/model_quantized.onnx (a seeded 8000 x 32
                             table looked up, mean over the mask, times a
                             head) and weights.npz, the weights numpy scores
                             with; rerank/cross-6 puts the benchmark encoder
                             before the mean
  loop/model.onnx            float total [1] from int64 count []: a Loop
                             that adds 1 to a total count times, each step a
                             64 x 64 product, a run as long as the caller
                             asks for

Each graph maps int64 input_ids and attention_mask [batch, seq] to a float
last_hidden_state [batch, seq, hidden]: embedding lookup, masked, times a
square weight, then tanh. Weights come from a fixed seed, so the files and
their digests are the same on every build.
"""
import hashlib
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB, HIDDEN = 32, 8


def graph(seed, name):
    rng = np.random.default_rng(seed)
    emb = rng.standard_normal((VOCAB, HIDDEN)).astype(np.float32)
    w = rng.standard_normal((HIDDEN, HIDDEN)).astype(np.float32)
    nodes = [
        helper.make_node("Gather", ["emb", "input_ids"], ["e"], axis=0),
        helper.make_node("Cast", ["attention_mask"], ["mf"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mf", "axes"], ["mu"]),
        helper.make_node("Mul", ["e", "mu"], ["em"]),
        helper.make_node("MatMul", ["em", "w"], ["h"]),
        helper.make_node("Tanh", ["h"], ["last_hidden_state"]),
    ]
    g = helper.make_graph(
        nodes, name,
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", HIDDEN])],
        [numpy_helper.from_array(emb, "emb"), numpy_helper.from_array(w, "w"),
         numpy_helper.from_array(np.array([2], dtype=np.int64), "axes")])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m, emb, w


def encoder(seed, layers=6, hidden=384, vocab=1000):
    """A stand-in for a small text encoder, for the benchmarks: embedding,
    then per layer a square projection, bias, residual and tanh."""
    rng = np.random.default_rng(seed)
    inits = [numpy_helper.from_array((rng.standard_normal((vocab, hidden)) * 0.1).astype(np.float32), "emb"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "axes")]
    nodes = [helper.make_node("Gather", ["emb", "input_ids"], ["x0"], axis=0),
             helper.make_node("Cast", ["attention_mask"], ["mf"], to=TensorProto.FLOAT),
             helper.make_node("Unsqueeze", ["mf", "axes"], ["mu"]),
             helper.make_node("Mul", ["x0", "mu"], ["h0"])]
    for i in range(layers):
        w = (rng.standard_normal((hidden, hidden)) / np.sqrt(hidden)).astype(np.float32)
        b = (rng.standard_normal((hidden,)) * 0.01).astype(np.float32)
        inits += [numpy_helper.from_array(w, "w%d" % i), numpy_helper.from_array(b, "b%d" % i)]
        nodes += [helper.make_node("MatMul", ["h%d" % i, "w%d" % i], ["m%d" % i]),
                  helper.make_node("Add", ["m%d" % i, "b%d" % i], ["a%d" % i]),
                  helper.make_node("Tanh", ["a%d" % i], ["t%d" % i]),
                  helper.make_node("Add", ["t%d" % i, "h%d" % i],
                                   ["h%d" % (i + 1) if i + 1 < layers else "last_hidden_state"])]
    g = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
         helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", hidden])], inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m


ENGINE_VOCAB, ENGINE_HIDDEN = 8000, 32


def engine_graph(variant):
    """The engine's tiny model: Gather over the table, times the mask, as
    last_hidden_state; each variant changes one thing of its signature.
    Extra inputs take part with weight zero, so the runtime keeps them."""
    rng = np.random.default_rng(5)
    emb = rng.standard_normal((ENGINE_VOCAB, ENGINE_HIDDEN)).astype(np.float32)
    inits = [numpy_helper.from_array(emb, "emb"), numpy_helper.from_array(np.array([2], dtype=np.int64), "axes"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1"),
             numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero")]
    ids = helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"])
    mask = helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])
    inputs = [ids, mask]
    nodes = [helper.make_node("Gather", ["emb", "input_ids"], ["e"], axis=0),
             helper.make_node("Cast", ["attention_mask"], ["mf"], to=TensorProto.FLOAT)]
    m = "mf"
    extra = {"typed": "token_type_ids", "positioned": "position_ids", "unknown": "pixel_values"}.get(variant)
    if extra:
        inputs.append(helper.make_tensor_value_info(extra, TensorProto.INT64, ["batch", "seq"]))
        nodes += [helper.make_node("Cast", [extra], ["xf"], to=TensorProto.FLOAT),
                  helper.make_node("Mul", ["xf", "zero"], ["xz"]),
                  helper.make_node("Add", ["mf", "xz"], ["mx"])]
        m = "mx"
    nodes += [helper.make_node("Unsqueeze", [m, "axes"], ["mu"]),
              helper.make_node("Mul", ["e", "mu"], ["hidden"])]
    out3 = lambda name: helper.make_tensor_value_info(name, TensorProto.FLOAT, ["batch", "seq", ENGINE_HIDDEN])
    out2 = lambda name: helper.make_tensor_value_info(name, TensorProto.FLOAT, ["batch", ENGINE_HIDDEN])
    if variant == "sentence":
        # One vector per text: the first token's row.
        nodes += [helper.make_node("Gather", ["hidden", "first"], ["sentence_embedding"], axis=1)]
        inits.append(numpy_helper.from_array(np.array(0, dtype=np.int64), "first"))
        outputs = [out2("sentence_embedding")]
    elif variant == "two":
        nodes += [helper.make_node("Identity", ["hidden"], ["last_hidden_state"]),
                  helper.make_node("ReduceMax", ["hidden"], ["pooler_output"], axes=[1], keepdims=0)]
        outputs = [out3("last_hidden_state"), out2("pooler_output")]
    elif variant == "odd":
        nodes += [helper.make_node("Identity", ["hidden"], ["token_states"])]
        outputs = [out3("token_states")]
    else:
        nodes += [helper.make_node("Identity", ["hidden"], ["last_hidden_state"])]
        outputs = [out3("last_hidden_state")]
    g = helper.make_graph(nodes, "engine-" + variant, inputs, outputs, inits)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    return model, emb


def write_engine(out):
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "..", "tokenizer", "testdata", "wordpiece.json"), "rb") as f:
        tokenizer = f.read()
    for variant in ("tiny", "typed", "positioned", "unknown", "sentence", "two", "odd"):
        folder = os.path.join(out, "engine", variant)
        os.makedirs(folder, exist_ok=True)
        model, emb = engine_graph(variant)
        onnx.save_model(model, os.path.join(folder, "model.onnx"))
        with open(os.path.join(folder, "tokenizer.json"), "wb") as f:
            f.write(tokenizer)
        emb.tofile(os.path.join(folder, "emb.f32"))
    os.makedirs(os.path.join(out, "engine", "encoder-6"), exist_ok=True)
    onnx.save_model(encoder(9, vocab=ENGINE_VOCAB), os.path.join(out, "engine", "encoder-6", "model.onnx"))


RERANK_HIDDEN = 32


def rerank_graph(variant):
    """A cross-encoder: Gather over the table (plus a type table when typed),
    the mean over the mask, times the head, as logits [n, heads]. Each
    variant changes one thing of its signature."""
    rng = np.random.default_rng(13)
    hidden = 384 if variant == "cross-6" else RERANK_HIDDEN
    emb = (rng.standard_normal((ENGINE_VOCAB, hidden)) * 0.5).astype(np.float32)
    types = (rng.standard_normal((2, hidden)) * 0.5).astype(np.float32)
    heads = 2 if variant == "two" else 1
    head = (rng.standard_normal((hidden, heads)) / np.sqrt(hidden)).astype(np.float32)
    inits = [numpy_helper.from_array(emb, "emb"), numpy_helper.from_array(head, "head"),
             numpy_helper.from_array(np.array([2], dtype=np.int64), "axes"),
             numpy_helper.from_array(np.array([1], dtype=np.int64), "axis1")]
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
              helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"])]
    nodes = [helper.make_node("Gather", ["emb", "input_ids"], ["e0"], axis=0),
             helper.make_node("Cast", ["attention_mask"], ["mf"], to=TensorProto.FLOAT)]
    e = "e0"
    if variant == "typed":
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, ["batch", "seq"]))
        inits.append(numpy_helper.from_array(types, "types"))
        nodes += [helper.make_node("Gather", ["types", "token_type_ids"], ["t"], axis=0),
                  helper.make_node("Add", ["e0", "t"], ["e1"])]
        e = "e1"
    if variant == "positioned":
        inits.append(numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero"))
        inputs.append(helper.make_tensor_value_info("position_ids", TensorProto.INT64, ["batch", "seq"]))
        nodes += [helper.make_node("Cast", ["position_ids"], ["pf"], to=TensorProto.FLOAT),
                  helper.make_node("Mul", ["pf", "zero"], ["pz"]),
                  helper.make_node("Unsqueeze", ["pz", "axes"], ["pu"]),
                  helper.make_node("Add", ["e0", "pu"], ["e1"])]
        e = "e1"
    nodes += [helper.make_node("Unsqueeze", ["mf", "axes"], ["mu"])]
    if variant == "cross-6":
        # The benchmark's six layers: projection, bias, tanh, residual.
        for i in range(6):
            w = (rng.standard_normal((hidden, hidden)) / np.sqrt(hidden)).astype(np.float32)
            b = (rng.standard_normal((hidden,)) * 0.01).astype(np.float32)
            inits += [numpy_helper.from_array(w, "w%d" % i), numpy_helper.from_array(b, "b%d" % i)]
            nodes += [helper.make_node("MatMul", [e, "w%d" % i], ["m%d" % i]),
                      helper.make_node("Add", ["m%d" % i, "b%d" % i], ["a%d" % i]),
                      helper.make_node("Tanh", ["a%d" % i], ["t%d" % i]),
                      helper.make_node("Add", ["t%d" % i, e], ["h%d" % i])]
            e = "h%d" % i
    out = "scores" if variant == "named" else "logits"
    nodes += [helper.make_node("Mul", [e, "mu"], ["em"]),
              helper.make_node("ReduceSum", ["em", "axis1"], ["sum"], keepdims=0),
              helper.make_node("ReduceSum", ["mf", "axis1"], ["count"], keepdims=1),
              helper.make_node("Div", ["sum", "count"], ["mean"]),
              helper.make_node("MatMul", ["mean", "head"], [out])]
    outputs = [helper.make_tensor_value_info(out, TensorProto.FLOAT, ["batch", heads])]
    g = helper.make_graph(nodes, "rerank-" + variant, inputs, outputs, inits)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    return model, emb, types, head


def write_rerank(out):
    for variant in ("one", "two", "typed", "positioned", "named", "cross-6"):
        folder = os.path.join(out, "rerank", variant)
        os.makedirs(os.path.join(folder, "onnx"), exist_ok=True)
        model, emb, types, head = rerank_graph(variant)
        onnx.checker.check_model(model)
        onnx.save_model(model, os.path.join(folder, "onnx", "model_quantized.onnx"))
        if variant != "cross-6":
            np.savez(os.path.join(folder, "weights.npz"), emb=emb, types=types, head=head,
                     typed=np.array(variant == "typed"))


def loop_graph():
    """A run as long as its count: the runtime checks its stop flag between
    the body's kernels, so a stopped run ends within one step."""
    rng = np.random.default_rng(5)
    w = (rng.standard_normal((64, 64)) / 8).astype(np.float32)
    body = helper.make_graph(
        [helper.make_node("MatMul", ["m_in", "w"], ["m_product"]),
         helper.make_node("Tanh", ["m_product"], ["m_out"]),
         helper.make_node("Add", ["total_in", "one"], ["total_out"]),
         helper.make_node("Identity", ["cond_in"], ["cond_out"])],
        "step",
        [helper.make_tensor_value_info("i", TensorProto.INT64, []),
         helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
         helper.make_tensor_value_info("total_in", TensorProto.FLOAT, [1]),
         helper.make_tensor_value_info("m_in", TensorProto.FLOAT, [64, 64])],
        [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
         helper.make_tensor_value_info("total_out", TensorProto.FLOAT, [1]),
         helper.make_tensor_value_info("m_out", TensorProto.FLOAT, [64, 64])])
    g = helper.make_graph(
        [helper.make_node("Loop", ["count", "go", "zero", "start"], ["total", "m_last"], body=body)],
        "loop",
        [helper.make_tensor_value_info("count", TensorProto.INT64, [])],
        [helper.make_tensor_value_info("total", TensorProto.FLOAT, [1])],
        [numpy_helper.from_array(np.array(True), "go"),
         numpy_helper.from_array(np.zeros((1,), np.float32), "zero"),
         numpy_helper.from_array(np.ones((1,), np.float32), "one"),
         numpy_helper.from_array(np.eye(64, dtype=np.float32), "start"),
         numpy_helper.from_array(w, "w")])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)])
    m.ir_version = 8
    return m


def reference(emb, w, ids, mask):
    return np.tanh((emb[ids] * mask[..., None].astype(np.float32)) @ w).astype(np.float32)


def write_expected(path, emb, w):
    ids = np.array([[1, 5, 7, 0], [3, 31, 0, 0]], dtype=np.int64)
    mask = np.array([[1, 1, 1, 1], [1, 1, 0, 0]], dtype=np.int64)
    out = reference(emb, w, ids, mask)
    with open(path, "w") as f:
        f.write("%d %d %d\n" % (ids.shape[0], ids.shape[1], HIDDEN))
        f.write(" ".join(map(str, ids.flatten())) + "\n")
        f.write(" ".join(map(str, mask.flatten())) + "\n")
        f.write(" ".join("%.9g" % v for v in out.flatten()) + "\n")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "onnx"), exist_ok=True)
    m, emb, w = graph(7, "external")
    # onnx appends to an existing data file: start from none.
    data = os.path.join(out, "onnx", "model.onnx_data")
    if os.path.exists(data):
        os.remove(data)
    onnx.save_model(m, os.path.join(out, "onnx", "model.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="model.onnx_data", size_threshold=64)
    write_expected(os.path.join(out, "onnx", "model.onnx.expected"), emb, w)
    m, emb, w = graph(11, "quantized")
    data = os.path.join(out, "onnx", "model_quantized.onnx_data")
    if os.path.exists(data):
        os.remove(data)
    onnx.save_model(m, os.path.join(out, "onnx", "model_quantized.onnx"), save_as_external_data=True,
                    all_tensors_to_one_file=True, location="model_quantized.onnx_data", size_threshold=64)
    write_expected(os.path.join(out, "onnx", "model_quantized.onnx.expected"), emb, w)
    os.makedirs(os.path.join(out, "bench"), exist_ok=True)
    onnx.save_model(encoder(3), os.path.join(out, "bench", "encoder.onnx"))
    write_engine(out)
    write_rerank(out)
    os.makedirs(os.path.join(out, "loop"), exist_ok=True)
    onnx.save_model(loop_graph(), os.path.join(out, "loop", "model.onnx"))
    with open(os.path.join(out, "tokenizer.json"), "w") as f:
        f.write('{"version":"1.0","model":{"type":"WordPiece","vocab":{}}}\n')
    files = ["onnx/model.onnx", "onnx/model.onnx_data", "onnx/model_quantized.onnx",
             "onnx/model_quantized.onnx_data", "tokenizer.json"]
    siblings = [{"rfilename": "README.md"}] + [
        {"rfilename": p, "lfs": {"sha256": sha256(os.path.join(out, p)), "size": os.path.getsize(os.path.join(out, p))}}
        for p in files]
    with open(os.path.join(out, "listing.json"), "w") as f:
        json.dump({"id": "quorl/tiny", "sha": "0123456789abcdef0123456789abcdef01234567",
                   "siblings": siblings}, f, indent=1)


if __name__ == "__main__":
    main()
