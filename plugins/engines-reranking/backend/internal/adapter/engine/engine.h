// The cross-encoder scorer: the reranking engine's local model. It opens an
// ONNX cross-encoder named by a reranker profile, always prepared from the
// model hub through the host, checks its inputs and output, runs one pair of
// empty texts before it counts as open, and then scores (query, document)
// pairs: one logistic of one logit per document, in document order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-reranking/backend/domain/profile/profile.h"
#include "engines-reranking/backend/usecase/ports/ports.h"
#include "plugin/sdk/host/queue.h"
#include "shared/onnx/prepare.h"
#include "shared/onnx/runtime.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::plugins::engines_reranking::backend::internal::adapter::engine {

// Batches hold at most this many pairs.
inline constexpr int64_t kPairsPerBatch = 8;

// "the model is closed"
const base::Error& ErrClosed();

// A built-in profile's pinned file names for (id, revision, graph), in
// ascending byte order; none when no curated profile matches.
base::Result<std::vector<std::string>> GetShippedFiles(const std::string& id, const std::string& revision,
                                                       const std::string& graph);

struct Located {
  std::string model;
  std::string tokenizer;
};
// The prepared graph and tokenizer of the profile's repository.
base::Result<Located> Locate(const base::Context& ctx, const shared::onnx::ModelFiles& fetch,
                             const domain::profile::Profile& profile);

// Whether the model takes token types; the inputs must be tokens, mask and
// optionally types, nothing else.
base::Result<bool> CheckInputs(const std::string& name, const std::vector<std::string>& inputs);
// "logits", else the only output.
base::Result<std::string> ChooseOutput(const std::vector<std::string>& outputs);
// The logistic of each logit of an [n, 1] output, in double, stored as float.
base::Result<std::vector<float>> ReadScores(std::span<const float> data, std::span<const int64_t> shape);
float GetScore(float logit);

class Scorer final : public ports::Scorer {
 public:
  struct Parts;
  explicit Scorer(std::unique_ptr<Parts> parts);
  ~Scorer() override;

  base::Result<std::vector<float>> ScorePairs(const base::Context& ctx, const std::string& query,
                                              const std::vector<std::string>& documents) override;
  base::Result<void> Close() override;

  // How many batches ran, the warm-up included.
  int64_t Runs() const;
  // The ids and type ids a pair runs with.
  base::Result<shared::tokenizer::Encoding> Encode(const std::string& query, const std::string& document) const;

 private:
  base::Result<std::vector<float>> Forward(const base::Context& ctx,
                                           std::span<const shared::tokenizer::Encoding* const> batch);
  std::unique_ptr<Parts> p_;
};

// Locates (and fetches) the files before the inference turn, then opens the
// tokenizer, the runtime and the session and runs the warm-up while holding
// an ordinary turn.
base::Result<std::unique_ptr<Scorer>> Open(const base::Context& ctx, shared::onnx::Library& library,
                                           const shared::onnx::ModelFiles& fetch,
                                           const plugin::sdk::host::InferenceQueue& queue,
                                           const domain::profile::Profile& profile);

}  // namespace quorl::plugins::engines_reranking::backend::internal::adapter::engine
