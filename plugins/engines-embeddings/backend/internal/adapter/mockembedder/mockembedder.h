// The deterministic built-in embedder. Texts that share words, or words of
// three small synonym groups, land near each other; nothing is loaded and
// nothing varies between runs or machines. Test hooks: every batch can be
// logged, and a marker word or a hold file keeps a call waiting, so an
// outside observer sees and paces the calls the engine receives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-embeddings/backend/domain/model/profiles.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::mockembedder {

inline constexpr int kDimensions = 2112;
inline constexpr int kCommon = 64;
inline constexpr int kSlots = 2048;
inline constexpr std::string_view kHoldMarker = "quorlmockhold";
inline constexpr const char* kHoldFileVar = "QUORL_TEST_MOCK_EMBED_HOLD_FILE";

// The model the embedder is served as.
domain::model::ModelInfo GetMockModel();

uint64_t Fnv1a64(std::string_view bytes);

// PCG-DXSM over a 128-bit state: advance, then output from the new state.
class PcgDxsm {
 public:
  // State high half = seed, low half = 0.
  explicit PcgDxsm(uint64_t seed) : state_(static_cast<unsigned __int128>(seed) << 64) {}
  uint64_t Next();

 private:
  unsigned __int128 state_;
};

// The vector of one text, prefixes already stripped.
ports::Vector EmbedMock(std::string_view text);
// Drops a leading "query: " or else "passage: ".
std::string_view StripMockPrefix(std::string_view text);

class Embedder final : public ports::Embedder {
 public:
  explicit Embedder(std::string log_path) : log_path_(std::move(log_path)) {}
  base::Result<ports::Vectors> Embed(const base::Context& ctx, const std::vector<std::string>& texts) override;
  int64_t Concurrency() const override { return 1; }
  base::Result<void> Close() override { return {}; }

 private:
  void Record(const std::vector<std::string>& texts) const;
  std::string log_path_;
};

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::mockembedder
