#!/usr/bin/python3
"""Writes a small byte-level BPE tokenizer.json learnt from the corpus: the
256 byte characters, 400 merges learnt greedily from the corpus's words,
ignore_merges on, and the ByteLevel pre-tokenizer with its GPT-2 split. The
committed bytelevel.json is this file loaded and saved again by the
reference package.

    make_bytelevel.py corpus.txt > raw.json
"""
import collections
import json
import re
import sys


def byte_alphabet():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table = {}
    extra = 256
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(extra)
            extra += 1
    return table


def main() -> None:
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    alphabet = byte_alphabet()
    # Words roughly as the GPT-2 split cuts them; only the merges depend on it.
    counts = collections.Counter()
    for line in lines:
        for word in re.findall(r" ?\w+| ?[^\w\s]+|\s+", line):
            counts[tuple(alphabet[b] for b in word.encode("utf-8"))] += 1
    vocab = {alphabet[b]: i for i, b in enumerate(range(256))}
    merges = []
    words = dict(counts)
    for _ in range(400):
        pairs = collections.Counter()
        for w, n in words.items():
            for a, b in zip(w, w[1:]):
                pairs[(a, b)] += n
        if not pairs:
            break
        (a, b), _ = max(pairs.items(), key=lambda kv: (kv[1], kv[0]))
        merged = a + b
        merges.append([a, b])
        vocab.setdefault(merged, len(vocab))
        new_words = {}
        for w, n in words.items():
            out = []
            i = 0
            while i < len(w):
                if i + 1 < len(w) and w[i] == a and w[i + 1] == b:
                    out.append(merged)
                    i += 2
                else:
                    out.append(w[i])
                    i += 1
            new_words[tuple(out)] = new_words.get(tuple(out), 0) + n
        words = new_words
    # Whole words the merges would cut otherwise, for ignore_merges.
    for word in ("Ġtokenizer", "Ġembedding", "Ġvector"):
        vocab.setdefault(word, len(vocab))
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [{"id": len(vocab), "content": "<|endoftext|>", "single_word": False, "lstrip": False,
                          "rstrip": False, "normalized": False, "special": True}],
        "normalizer": {"type": "NFC"},
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": None,
                  "end_of_word_suffix": None, "fuse_unk": False, "byte_fallback": False, "ignore_merges": True,
                  "vocab": vocab, "merges": merges},
    }
    json.dump(doc, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
