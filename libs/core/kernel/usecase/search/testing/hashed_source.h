// A deterministic search source for tests and benchmarks of search: a
// hashed bag of words. Each lower-cased word (a run of ASCII letters and
// digits, or a single other character) adds a signed unit to one of 256
// dimensions chosen by its hash, and the sum is normalised. Texts sharing no
// word have similarity 0, so SearchChunks keeps only positive matches. Its
// search by meaning runs FindNearest on the real index under its own recipe.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unicode.h"
#include "core/kernel/domain/searchsource/searchsource.h"
#include "core/kernel/usecase/search/nearest.h"

namespace quorl::core::kernel::usecase::search::testing {

inline constexpr int64_t kHashedWidth = 256;

// The source's description: its recipe is its own, never a model's.
inline domain::searchsource::Description HashedDescription() {
  return domain::searchsource::Description{.Name = "hashed-words",
                                           .SourceRecipe = "hashed-words-256/fnv1a",
                                           .Width = kHashedWidth,
                                           .ChunkTokens = 256,
                                           .MinTextLength = 0,
                                           .Concurrency = 1};
}

// The words of a text as the source counts them.
inline std::vector<std::string> HashedWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    const base::DecodedRune r = base::DecodeRune(text, i);
    i += r.size;
    if (r.rune < 0x80 && std::isalnum(static_cast<int>(r.rune))) {
      word.push_back(static_cast<char>(std::tolower(static_cast<int>(r.rune))));
      continue;
    }
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
    if (r.rune >= 0x80 && !base::IsSpace(r.rune)) {
      std::string one;
      base::AppendRune(one, base::ToLowerRune(r.rune));
      words.push_back(std::move(one));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The unit vector of a text; all zeros for a text without words.
inline std::vector<float> HashedVector(std::string_view text) {
  std::vector<float> v(kHashedWidth, 0.0F);
  for (const std::string& w : HashedWords(text)) {
    uint64_t h = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : w) {
      h ^= c;
      h *= 1099511628211ULL;
    }
    v[h % kHashedWidth] += (h >> 32) & 1 ? 1.0F : -1.0F;
  }
  double norm = 0;
  for (float x : v) norm += static_cast<double>(x) * x;
  if (norm > 0) {
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
  }
  return v;
}

class HashedSource final : public domain::searchsource::Source, public domain::searchsource::Searcher {
 public:
  // index answers the searches by meaning; floor_hint is what GetFloorHint
  // reports.
  explicit HashedSource(std::shared_ptr<port::search::NearestQueries> index, double floor_hint = 0)
      : index_(std::move(index)), floor_hint_(floor_hint) {}

  domain::searchsource::Description Describe() const override { return HashedDescription(); }
  double GetFloorHint() const override { return floor_hint_; }

  base::Result<domain::searchsource::Vectors> IndexTexts(
      const base::Context&, const domain::searchsource::Place&,
      const std::vector<domain::searchsource::Text>& texts) override {
    domain::searchsource::Vectors out;
    for (const auto& t : texts) out.push_back(HashedVector(t.Text));
    return out;
  }
  base::Result<domain::searchsource::Vectors> EmbedQueries(const base::Context&,
                                                          const std::vector<std::string>& texts) override {
    domain::searchsource::Vectors out;
    for (const auto& t : texts) out.push_back(HashedVector(t));
    return out;
  }
  base::Result<std::vector<domain::searchsource::Match>> SearchChunks(
      const base::Context& ctx, const domain::searchsource::Place& place,
      const domain::searchsource::Query& query) override {
    if (query.Limit <= 0) return std::vector<domain::searchsource::Match>{};
    QUORL_ASSIGN_OR_RETURN(auto matches,
                           FindNearest(*index_).Execute(ctx, place.VaultID,
                                                       domain::source::NearestQuery{.Recipe = place.Recipe,
                                                                                    .Vector = HashedVector(query.Text),
                                                                                    .Kinds = query.Kinds,
                                                                                    .PathPrefix = query.PathPrefix,
                                                                                    .Limit = query.Limit,
                                                                                    .Floor = query.Floor}));
    std::erase_if(matches, [](const auto& m) { return m.Score <= 0; });
    return matches;
  }

 private:
  std::shared_ptr<port::search::NearestQueries> index_;
  double floor_hint_ = 0;
};

}  // namespace quorl::core::kernel::usecase::search::testing
