#!/usr/bin/python3
"""Writes a small WordPiece tokenizer.json learnt from the corpus: every
character alone and as a "##" continuation, the most frequent words and
word endings, the Bert normalizer and pre-tokenizer, and the templates
[CLS] A [SEP] and [CLS] A [SEP] B [SEP] with B's type id 1. The committed
wordpiece.json is this file loaded and saved again by the reference package.

    make_wordpiece.py corpus.txt > raw.json
"""
import collections
import json
import sys
import unicodedata

SPECIALS = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"]


def words(line: str):
    text = unicodedata.normalize("NFD", line.lower())
    text = "".join(c for c in text if unicodedata.category(c) != "Mn")
    word = ""
    for c in text:
        if c.isspace() or unicodedata.category(c).startswith("P"):
            if word:
                yield word
            word = ""
            if not c.isspace():
                yield c
        else:
            word += c
    if word:
        yield word


def main() -> None:
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        lines = f.read().split("\n")
    counts = collections.Counter(w for line in lines for w in words(line))
    endings = collections.Counter()
    chars = set()
    for w, n in counts.items():
        chars.update(w)
        for k in (2, 3, 4):
            if len(w) > k:
                endings[w[-k:]] += n
    vocab = list(SPECIALS)
    seen = set(vocab)

    def add(piece):
        if piece not in seen:
            seen.add(piece)
            vocab.append(piece)

    for c in sorted(chars):
        if len(vocab) >= 1200:
            break
        add(c)
        add("##" + c)
    for w, _ in counts.most_common(1500):
        add(w)
    for e, _ in endings.most_common(300):
        add("##" + e)
    ids = {p: i for i, p in enumerate(vocab)}
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": ids[s], "content": s, "single_word": False, "lstrip": False, "rstrip": False,
             "normalized": False, "special": True}
            for s in SPECIALS
        ],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                       "strip_accents": None, "lowercase": True},
        "pre_tokenizer": {"type": "BertPreTokenizer"},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "[SEP]", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "[CLS]", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 0}}, {"Sequence": {"id": "B", "type_id": 1}},
                     {"SpecialToken": {"id": "[SEP]", "type_id": 1}}],
            "special_tokens": {
                "[CLS]": {"id": "[CLS]", "ids": [ids["[CLS]"]], "tokens": ["[CLS]"]},
                "[SEP]": {"id": "[SEP]", "ids": [ids["[SEP]"]], "tokens": ["[SEP]"]},
            },
        },
        "decoder": {"type": "WordPiece", "prefix": "##", "cleanup": True},
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": ids},
    }
    json.dump(doc, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
