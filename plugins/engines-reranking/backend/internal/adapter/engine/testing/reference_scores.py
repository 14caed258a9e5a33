#!/usr/bin/python3
"""numpy's scores for the synthetic cross-encoders:

    reference_scores.py WEIGHTS_NPZ PAIRS_JSON

PAIRS_JSON is a list of {"ids": [...], "types": [...]}, one per pair. Prints
one score per line: the logistic, in float64, of the mean over the pair's
embedding rows (plus the type rows when the model is typed) times the head.
"""
import json
import sys

import numpy as np


def main():
    w = np.load(sys.argv[1])
    emb, types, head = w["emb"].astype(np.float64), w["types"].astype(np.float64), w["head"].astype(np.float64)
    typed = bool(w["typed"])
    with open(sys.argv[2]) as f:
        pairs = json.load(f)
    for p in pairs:
        rows = emb[np.array(p["ids"], dtype=np.int64)]
        if typed:
            rows = rows + types[np.array(p["types"], dtype=np.int64)]
        logit = (rows.mean(axis=0) @ head)[0]
        print("%.17g" % (1.0 / (1.0 + np.exp(-logit))))


if __name__ == "__main__":
    main()
