#!/usr/bin/python3
"""Turns a sentencepiece Unigram model (spm_train's .model file) into the
tokenizer.json that the reference tokenizer package reads for it:

    spm2json.py MODEL OUT.json

The pieces with their scores, the unk id, the model's compiled character map
(standard base64), extra spaces collapsed, Metaspace with the prefix always
put in front, and the templates <s> A </s> and <s> A </s> </s> B </s>.
Run by Debian's python3, whose python3-sentencepiece brings the model's
protobuf module.
"""
import base64
import json
import sys

from sentencepiece import sentencepiece_model_pb2 as model_pb2

NORMAL, UNKNOWN, CONTROL, USER_DEFINED = 1, 2, 3, 4


def main() -> None:
    model_path, out_path = sys.argv[1], sys.argv[2]
    proto = model_pb2.ModelProto()
    with open(model_path, "rb") as f:
        proto.ParseFromString(f.read())
    if proto.trainer_spec.model_type != model_pb2.TrainerSpec.UNIGRAM:
        sys.exit("spm2json: not a Unigram model")

    vocab = [[p.piece, p.score] for p in proto.pieces]
    ids = {p.piece: i for i, p in enumerate(proto.pieces)}
    unk_id = next(i for i, p in enumerate(proto.pieces) if p.type == UNKNOWN)
    added = [
        {"id": i, "content": p.piece, "single_word": False, "lstrip": False, "rstrip": False,
         "normalized": False, "special": True}
        for i, p in enumerate(proto.pieces) if p.type in (UNKNOWN, CONTROL)
    ]
    charsmap = base64.b64encode(proto.normalizer_spec.precompiled_charsmap).decode("ascii")

    def special(name):
        return {"id": name, "ids": [ids[name]], "tokens": [name]}

    def tok(name, type_id):
        return {"SpecialToken": {"id": name, "type_id": type_id}}

    def seq(name, type_id):
        return {"Sequence": {"id": name, "type_id": type_id}}

    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {
            "type": "Sequence",
            "normalizers": [
                {"type": "Precompiled", "precompiled_charsmap": charsmap},
                {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
            ],
        },
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [tok("<s>", 0), seq("A", 0), tok("</s>", 0)],
            "pair": [tok("<s>", 0), seq("A", 0), tok("</s>", 0), tok("</s>", 0), seq("B", 0), tok("</s>", 0)],
            "special_tokens": {"<s>": special("<s>"), "</s>": special("</s>")},
        },
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True},
        "model": {"type": "Unigram", "unk_id": unk_id, "vocab": vocab, "byte_fallback": False},
    }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
