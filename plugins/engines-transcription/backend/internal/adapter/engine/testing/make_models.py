#!/usr/bin/python3
"""Writes three synthetic transducer graphs with the speech model's exact
inputs, outputs and shapes, and a small tokens file, into OUT_DIR:

  encoder.int8.onnx  audio_signal [1, 128, T] float, length [1] int64 ->
                     outputs [1, 1024, F] float (every 8th frame of a seeded
                     projection, tanh), encoded_lengths [1] int64 = ceil(length / 8);
                     variants/encoder-{zero,negative,narrow,renamed}.onnx for
                     the edge cases (lengths 0 and -length, width 512, output
                     named "frames"), variants/vad-{sum,empty,renamed}.onnx,
                     stand-ins of the voice-activity model
  decoder.int8.onnx  targets [1, 1] int32, target_length [1] int32, states.1 and
                     onnx::Slice_3 [2, 1, 640] float -> outputs [1, 640, 1],
                     states and 162 [2, 1, 640]: a Gather from a [V, 640] table
                     plus arithmetic on the state
  joiner.int8.onnx   encoder_outputs [1, 1024, 1], decoder_outputs [1, 640, 1] ->
                     outputs [1, 1, 1, V + 5]: V token scores (blank last) and 5
                     duration scores
  tokens.txt         the V pieces, "<blk>" last

They test wiring, both run paths and the decoding, not accuracy: weights come
from a fixed seed, so the files are the same on every build.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

PIECES = ["\u2581Hel", "lo", "\u2581world", "\u2581the", "s", "a", "b", "<blk>"]
V = len(PIECES)
DURATIONS = 5
F_IN, F_ENC, F_DEC = 128, 1024, 640


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def encoder(w, lengths="ceil", out_name="outputs"):
    """lengths: "ceil" (ceil(length / 8), the real one's), "zero" or "negative";
    w's rows are the frame width."""
    width = w.shape[0]
    i64 = lambda name, v: numpy_helper.from_array(np.array(v, dtype=np.int64), name)
    length_nodes = {
        "ceil": [helper.make_node("Add", ["length", "seven"], ["l7"]),
                 helper.make_node("Div", ["l7", "eight"], ["encoded_lengths"])],
        "zero": [helper.make_node("Mul", ["length", "zero"], ["encoded_lengths"])],
        "negative": [helper.make_node("Sub", ["zero", "length"], ["encoded_lengths"])],
    }[lengths]
    nodes = [
        helper.make_node("MatMul", ["w", "audio_signal"], ["proj"]),            # [1, 1024, T]
        helper.make_node("Shape", ["audio_signal"], ["shape"]),
        helper.make_node("Gather", ["shape", "two"], ["t"], axis=0),           # [1]
        helper.make_node("Slice", ["proj", "zero", "t", "two", "eight"], ["picked"]),
        helper.make_node("Tanh", ["picked"], [out_name]),
    ] + length_nodes
    g = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, F_IN, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info(out_name, TensorProto.FLOAT, [1, width, "F"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])],
        [numpy_helper.from_array(w, "w"), i64("zero", [0]), i64("two", [2]), i64("eight", [8]), i64("seven", [7])])
    return g


def decoder(rng):
    table = (rng.standard_normal((V, F_DEC)) * 0.8).astype(np.float32)
    f = lambda name, v: numpy_helper.from_array(np.array(v, dtype=np.float32), name)
    i64 = lambda name, v: numpy_helper.from_array(np.array(v, dtype=np.int64), name)
    nodes = [
        helper.make_node("Gather", ["table", "targets"], ["e"], axis=0),       # [1, 1, 640]
        helper.make_node("Slice", ["states.1", "s0", "s1", "ax0"], ["h0"]),     # [1, 1, 640]
        helper.make_node("Slice", ["onnx::Slice_3", "s0", "s1", "ax0"], ["c0"]),
        helper.make_node("Mul", ["h0", "half"], ["hh"]),
        helper.make_node("Add", ["e", "hh"], ["pre"]),
        helper.make_node("Add", ["pre", "c0"], ["pre2"]),
        helper.make_node("Tanh", ["pre2"], ["h"]),
        helper.make_node("Transpose", ["h"], ["outputs"], perm=[0, 2, 1]),    # [1, 640, 1]
        helper.make_node("Concat", ["h", "h0"], ["states"], axis=0),          # [2, 1, 640]
        helper.make_node("Mul", ["onnx::Slice_3", "decay"], ["cd"]),
        helper.make_node("Mul", ["e", "tenth"], ["et"]),
        helper.make_node("Add", ["cd", "et"], ["162"]),                        # [2, 1, 640]
    ]
    g = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [2, 1, F_DEC]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [2, 1, F_DEC])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, F_DEC, 1]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [2, 1, F_DEC]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [2, 1, F_DEC])],
        [numpy_helper.from_array(table, "table"), i64("s0", [0]), i64("s1", [1]), i64("ax0", [0]),
         f("half", 0.5), f("decay", 0.9), f("tenth", 0.1)])
    return g


def joiner(rng):
    k = V + DURATIONS
    we = (rng.standard_normal((F_ENC, k)) * 0.1).astype(np.float32)
    wd = (rng.standard_normal((F_DEC, k)) * 0.1).astype(np.float32)
    shape = lambda name, v: numpy_helper.from_array(np.array(v, dtype=np.int64), name)
    nodes = [
        helper.make_node("Reshape", ["encoder_outputs", "flat_e"], ["e"]),    # [1, 1024]
        helper.make_node("Reshape", ["decoder_outputs", "flat_d"], ["d"]),    # [1, 640]
        helper.make_node("MatMul", ["e", "we"], ["se"]),
        helper.make_node("MatMul", ["d", "wd"], ["sd"]),
        helper.make_node("Add", ["se", "sd"], ["s"]),
        helper.make_node("Reshape", ["s", "out_shape"], ["outputs"]),
    ]
    g = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, F_ENC, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, F_DEC, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, k])],
        [numpy_helper.from_array(we, "we"), numpy_helper.from_array(wd, "wd"), shape("flat_e", [1, F_ENC]),
         shape("flat_d", [1, F_DEC]), shape("out_shape", [1, 1, 1, k])])
    return g


def vad(kind):
    """Stand-ins of the voice-activity model with its inputs: "sum" scores a
    window as the sum of its samples plus the sum of the state, and counts
    the state up by one; "empty" answers a score of no values; "renamed"
    names its state output "state_out"."""
    f = lambda name, v: numpy_helper.from_array(np.array(v, dtype=np.float32), name)
    i64 = lambda name, v: numpy_helper.from_array(np.array(v, dtype=np.int64), name)
    state_out = "state_out" if kind == "renamed" else "stateN"
    nodes = [
        helper.make_node("ReduceSum", ["input"], ["si"], keepdims=1),               # [1, 1]
        helper.make_node("ReduceSum", ["state", "all"], ["ss"], keepdims=0),        # []
        helper.make_node("Add", ["si", "ss"], ["score"]),
        helper.make_node("Add", ["state", "one"], [state_out]),
    ]
    if kind == "empty":
        nodes.append(helper.make_node("Slice", ["score", "zero", "zero", "ax1"], ["output"]))
    else:
        nodes.append(helper.make_node("Identity", ["score"], ["output"]))
    g = helper.make_graph(
        nodes, "vad-" + kind,
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 512]),
         helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, 1, 128]),
         helper.make_tensor_value_info("sr", TensorProto.INT64, [])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, None]),
         helper.make_tensor_value_info(state_out, TensorProto.FLOAT, [2, 1, 128])],
        [f("one", 1.0), i64("all", [0, 1, 2]), i64("zero", [0]), i64("ax1", [1])])
    return g


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20261228)
    w = (rng.standard_normal((F_ENC, F_IN)) * 0.2).astype(np.float32)
    save(encoder(w), os.path.join(out, "encoder.int8.onnx"))
    # Variants for the decoding's edge cases (variants/, configured by path).
    os.makedirs(os.path.join(out, "variants"), exist_ok=True)
    save(encoder(w, lengths="zero"), os.path.join(out, "variants", "encoder-zero.onnx"))
    save(encoder(w, lengths="negative"), os.path.join(out, "variants", "encoder-negative.onnx"))
    save(encoder(w[:512]), os.path.join(out, "variants", "encoder-narrow.onnx"))
    save(encoder(w, out_name="frames"), os.path.join(out, "variants", "encoder-renamed.onnx"))
    for kind in ("sum", "empty", "renamed"):
        save(vad(kind), os.path.join(out, "variants", "vad-%s.onnx" % kind))
    save(decoder(rng), os.path.join(out, "decoder.int8.onnx"))
    save(joiner(rng), os.path.join(out, "joiner.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, p in enumerate(PIECES):
            f.write("%s %d\n" % (p, i))


main()
