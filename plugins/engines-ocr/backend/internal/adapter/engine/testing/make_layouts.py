#!/usr/bin/python3
"""Writes the synthetic layout models the recogniser's tests run, with the
inputs and output of a PP-DocLayout export (im_shape, image, scale_factor ->
fetch_name_0, rows of class, score, x1, y1, x2, y2, order):

  whole-page/pp-doclayout.onnx   one "text" row over the whole page
  fixed-rows/pp-doclayout.onnx   FIXED_ROWS, placed by fractions of the page
  misnamed/pp-doclayout.onnx     the whole page, its output named "boxes"
  slow/pp-doclayout.onnx         the whole page after SLOW_STEPS steps of a
                                 64 x 64 product: a run of seconds
  alphabet/with-character.onnx   a tiny graph whose metadata holds "character"

Usage: make_layouts.py OUT_DIR
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

# class, score, x0, y0, x1, y1 (fractions of the page), order. The tests
# read the same table (fixed_rows.h); keep the two alike.
FIXED_ROWS = [
    (6, 0.90, 0.05, 0.02, 0.95, 0.10, 0),    # doc_title
    (22, 0.70, 0.05, 0.12, 0.95, 0.40, 1),   # text
    (22, 0.60, 0.06, 0.13, 0.94, 0.39, 5),   # weaker text inside the one above: dropped
    (14, 0.85, 0.05, 0.42, 0.95, 0.58, 2),   # image: not read
    (17, 0.80, 0.05, 0.60, 0.95, 0.67, 3),   # paragraph_title
    (22, 0.88, 0.05, 0.69, 0.95, 0.97, 4),   # text
]


SLOW_STEPS = 1000000


def steps(count):
    """Nodes and weights of a Loop of count steps whose float [1] "spent"
    is 0, so it changes no row but the rows wait for it."""
    rng = np.random.default_rng(5)
    body = helper.make_graph(
        [helper.make_node("MatMul", ["m_in", "step_w"], ["m_product"]),
         helper.make_node("Tanh", ["m_product"], ["m_out"]),
         helper.make_node("Identity", ["cond_in"], ["cond_out"])],
        "step",
        [helper.make_tensor_value_info("i", TensorProto.INT64, []),
         helper.make_tensor_value_info("cond_in", TensorProto.BOOL, []),
         helper.make_tensor_value_info("m_in", TensorProto.FLOAT, [64, 64])],
        [helper.make_tensor_value_info("cond_out", TensorProto.BOOL, []),
         helper.make_tensor_value_info("m_out", TensorProto.FLOAT, [64, 64])])
    nodes = [helper.make_node("Loop", ["count", "go", "start"], ["m_last"], body=body),
             helper.make_node("ReduceSum", ["m_last"], ["m_sum"], keepdims=0),
             helper.make_node("Mul", ["m_sum", "nothing"], ["spent"])]
    inits = [numpy_helper.from_array(np.array(count, np.int64), "count"),
             numpy_helper.from_array(np.array(True), "go"),
             numpy_helper.from_array(np.eye(64, dtype=np.float32), "start"),
             numpy_helper.from_array((rng.standard_normal((64, 64)) / 8).astype(np.float32), "step_w")]
    return nodes, inits


def graph(rows, output="fetch_name_0", slow=0):
    n = len(rows)
    base = np.zeros((n, 7), np.float32)
    frac = np.zeros((n, 7), np.float32)
    for i, (cls, score, x0, y0, x1, y1, order) in enumerate(rows):
        base[i] = [cls, score, 0, 0, 0, 0, order]
        frac[i] = [0, 0, x0, y0, x1, y1, 0]
    nodes = [
        # The page's own size: 800 over each scale factor (height, width).
        helper.make_node("Div", ["im_shape", "scale_factor"], ["hw"]),
        helper.make_node("Slice", ["hw", "s0", "s1", "ax"], ["h"]),
        helper.make_node("Slice", ["hw", "s1", "s2", "ax"], ["w"]),
        helper.make_node("Concat", ["zero", "zero", "w", "h", "w", "h", "zero"], ["size"], axis=1),
        helper.make_node("Mul", ["frac", "size"], ["placed"]),
        # The picture takes part, so the runtime keeps it as an input.
        helper.make_node("ReduceSum", ["image"], ["total"], keepdims=0),
        helper.make_node("Mul", ["total", "nothing"], ["none"]),
        helper.make_node("Add", ["placed", "base"], ["rows"]),
        helper.make_node("Add", ["rows", "none"], ["rows_seen" if slow else output]),
    ]
    inits = [
        numpy_helper.from_array(base, "base"),
        numpy_helper.from_array(frac, "frac"),
        numpy_helper.from_array(np.zeros((1, 1), np.float32), "zero"),
        numpy_helper.from_array(np.array(0, np.float32), "nothing"),
        numpy_helper.from_array(np.array([0], np.int64), "s0"),
        numpy_helper.from_array(np.array([1], np.int64), "s1"),
        numpy_helper.from_array(np.array([2], np.int64), "s2"),
        numpy_helper.from_array(np.array([1], np.int64), "ax"),
    ]
    if slow:
        more_nodes, more_inits = steps(slow)
        nodes += more_nodes + [helper.make_node("Add", ["rows_seen", "spent"], [output])]
        inits += more_inits
    g = helper.make_graph(
        nodes, "layout",
        [helper.make_tensor_value_info("im_shape", TensorProto.FLOAT, [1, 2]),
         helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 800, 800]),
         helper.make_tensor_value_info("scale_factor", TensorProto.FLOAT, [1, 2])],
        [helper.make_tensor_value_info(output, TensorProto.FLOAT, [n, 7])],
        inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    m.ir_version = 7
    onnx.checker.check_model(m)
    return m


def with_character():
    g = helper.make_graph(
        [helper.make_node("Identity", ["x"], ["y"])], "tiny",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1])])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    m.ir_version = 7
    for key, value in (("other", "x"), ("character", "a\r\nb\nc\n\n")):
        p = m.metadata_props.add()
        p.key, p.value = key, value
    return m


def save(model, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    onnx.save(model, path + ".part")
    os.replace(path + ".part", path)


def main():
    out = sys.argv[1]
    save(graph([(22, 0.9, 0, 0, 1, 1, 0)]), os.path.join(out, "whole-page", "pp-doclayout.onnx"))
    save(graph(FIXED_ROWS), os.path.join(out, "fixed-rows", "pp-doclayout.onnx"))
    save(graph([(22, 0.9, 0, 0, 1, 1, 0)], output="boxes"), os.path.join(out, "misnamed", "pp-doclayout.onnx"))
    save(graph([(22, 0.9, 0, 0, 1, 1, 0)], slow=SLOW_STEPS), os.path.join(out, "slow", "pp-doclayout.onnx"))
    save(with_character(), os.path.join(out, "alphabet", "with-character.onnx"))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
