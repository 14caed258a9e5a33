#include "profiles_json.h"

namespace quorl::plugins::engines_embeddings::backend::domain::model {

// Pinned to a commit and to the digests of exactly the files each model needs.
const std::string_view kProfilesJson = R"json([
  {
    "id": "Xenova/multilingual-e5-small",
    "title": "E5 small",
    "tier": "default, CPU",
    "sizeMB": 118,
    "dims": 384,
    "maxTokens": 512,
    "pooling": "mean",
    "normalize": true,
    "queryPrefix": "query: ",
    "documentPrefix": "passage: ",
    "onnxFile": "onnx/model_quantized.onnx",
    "revision": "761b726dd34fb83930e26aab4e9ac3899aa1fa78",
    "sha256": {
      "onnx/model_quantized.onnx": "f80102d3f2a1229f387d3c81909990d8945513e347b0eab049f7de3c6f98c193",
      "tokenizer.json": "0b44a9d7b51c3c62626640cda0e2c2f70fdacdc25bbbd68038369d14ebdf4c39"
    },
    "floorHint": 0.81,
    "tokenizer": "unigram"
  },
  {
    "id": "onnx-community/harrier-oss-v1-270m-ONNX",
    "title": "Harrier 270M",
    "tier": "better",
    "sizeMB": 344,
    "dims": 640,
    "maxTokens": 32768,
    "pooling": "output",
    "normalize": true,
    "queryPrefix": "Instruct: Given a web search query, retrieve relevant passages that answer the query\nQuery: ",
    "onnxFile": "onnx/model_quantized.onnx",
    "revision": "d59c919d0159aea2c19ed7d04288fcdd048d0f9c",
    "sha256": {
      "onnx/model_quantized.onnx": "44fe93efec64ac3446703403634fd8410c7dabf3814bf00dc0825f1e2dde75c0",
      "onnx/model_quantized.onnx_data": "a81e3db98eaedd77deafe07d7c3c03b254b7e012790a7a1774295aff03d4fbdf",
      "tokenizer.json": "ec95be298bea26f90370854faa650744c9fb0a04ca5e5ff95dd3913393ac5e45"
    },
    "tokenizer": "bpe"
  },
  {
    "id": "Xenova/bge-m3",
    "aliases": ["bge-m3", "bge-m3-int8"],
    "title": "BGE-M3",
    "tier": "large",
    "sizeMB": 569,
    "dims": 1024,
    "maxTokens": 8192,
    "pooling": "cls",
    "normalize": true,
    "onnxFile": "onnx/model_int8.onnx",
    "revision": "4de13258303883538bd53b696b452bf8099f0858",
    "sha256": {
      "onnx/model_int8.onnx": "a206e10e995aa2a833924bcd725ba5dd6c3425cd34bac3cf2b5677cd2a1c51d6",
      "tokenizer.json": "6710678b12670bc442b99edc952c4d996ae309a7020c1fa0096dd245c2faf790"
    },
    "floorHint": 0.3,
    "tokenizer": "unigram"
  }
]
)json";

}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
