// What the reranking engine's tests run on: the synthetic cross-encoders that
// make_graphs.py writes, each laid out as a model repository with the
// Unigram test tokenizer (edited per test), and numpy's scores for them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/testing/temp_tree.h"
#include "engines-reranking/backend/domain/profile/profile.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::plugins::engines_reranking::backend::testing {

inline constexpr char kRevision[] = "0123456789abcdef0123456789abcdef01234567";
inline constexpr char kGraph[] = "onnx/model_quantized.onnx";

// The folder of a generated cross-encoder ("one", "two", "typed",
// "positioned", "named", "cross-6").
std::filesystem::path GraphFolder(const std::string& variant);
// The Unigram test tokenizer of 8,000 pieces as JSON; null when
// sentencepiece was not there to train it.
nlohmann::json UnigramTokenizer();
// The committed WordPiece test tokenizer as JSON.
nlohmann::json WordPieceTokenizer();
// The Unigram tokenizer whose pair template puts the second text in segment 1.
nlohmann::json WithSecondSegment(nlohmann::json tokenizer);

// A repository in a temporary folder: onnx/model_quantized.onnx, the
// tokenizer and the hub's listing with their digests.
struct Repository {
  base::testing::TempTree tree;
  std::string id;
  std::map<std::string, std::string> digests;  // path -> SHA-256
  std::map<std::string, std::string> contents;  // path -> bytes

  std::filesystem::path Root() const { return tree.Path(); }
  // A profile of it: unpinned (the listing gives the digests) or pinned.
  domain::profile::Profile Profile(int64_t max_tokens = 512, bool pinned = false) const;
};
Repository MakeRepository(const std::string& id, const std::string& variant, const nlohmann::json& tokenizer);

struct Pair {
  std::vector<int64_t> ids, types;
};
// numpy's score of each pair on the variant's weights.
base::Result<std::vector<double>> ReferenceScores(const std::string& variant, const std::vector<Pair>& pairs);

}  // namespace quorl::plugins::engines_reranking::backend::testing
