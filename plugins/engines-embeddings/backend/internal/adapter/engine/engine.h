// The text embedder: the engine's local model. It opens an ONNX
// text-embedding model from a folder or prepared from the model hub through
// the host, checks that the model's inputs, outputs and tokenizer fit its
// profile, and turns texts into vectors: tokenize, truncate, batch by
// length, run, pool and normalise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-embeddings/backend/domain/model/profiles.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"
#include "plugin/engines/model/inputs.h"
#include "shared/onnx/batch.h"
#include "shared/onnx/prepare.h"
#include "shared/onnx/runtime.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::engine {

namespace model = domain::model;

struct Located {
  std::string model;
  std::string tokenizer;
};
// Where the model's graph and tokenizer are: in the folder it names, or
// prepared from the hub when download is allowed.
base::Result<Located> Locate(const base::Context& ctx, const shared::onnx::ModelFiles& fetch,
                             const model::LocalModel& local);

// A built-in profile's pinned file names for (id, revision, graph).
base::Result<std::vector<std::string>> GetShippedFiles(const std::string& id, const std::string& revision,
                                                       const std::string& graph);

// Provider text as the local model or QUORL_ONNX_PROVIDER names it, in the
// engine's spellings; anything unknown is "auto".
std::string GetProvider(const std::string& requested);

struct PassInputs {
  std::string provider;  // in effect
  int processors = 1;    // P
  int64_t sessions = 0, pass_budget = 0, pass_memory = 0, batch_texts = 1;
  int64_t window = 512, dimensions = 384;
};
int64_t GetPasses(const PassInputs& in);
int64_t GetPassBytes(int64_t batch_texts, int64_t window, int64_t dimensions);
int64_t ResolvePasses(const PassInputs& in);

using Inputs = plugin::engines::model::Inputs;
base::Result<Inputs> CheckInputs(const std::string& name, const std::vector<std::string>& inputs,
                                 const std::vector<std::string>& extra);
base::Result<std::string> ChooseOutput(const std::vector<std::string>& outputs, const std::string& pooling);

// The rows of a per-token output [batch][width][dims] pooled per text.
struct PoolInput {
  std::string pooling;
  int64_t batch = 0, width = 0, dimensions = 0;
  bool normalize = true;
};
base::Result<ports::Vectors> PoolRows(const PoolInput& in, std::span<const float> data, std::span<const int64_t> mask);

class Embedder final : public ports::Embedder {
 public:
  struct Parts;
  explicit Embedder(std::unique_ptr<Parts> parts);
  ~Embedder() override;

  base::Result<ports::Vectors> Embed(const base::Context& ctx, const std::vector<std::string>& texts) override;
  int64_t Concurrency() const override;
  base::Result<void> Close() override;

  // Exposed for tests: the ids a text runs with.
  std::vector<int64_t> EncodeForTest(const std::string& text) const;

 private:
  base::Result<ports::Vectors> Forward(const base::Context& ctx, std::span<const std::span<const int64_t>> seqs);
  std::unique_ptr<Parts> p_;
};

// Checks and loads the runtime the local model names (its own path, else
// $QUORL_ONNX_RUNTIME_LIB) once per process; Open's later call finds it
// loaded, or waits for this one.
base::Result<void> LoadRuntime(const base::Context& ctx, shared::onnx::Library& library,
                               const model::LocalModel& local);

// Opens the model: identity check, files located (and fetched) before the
// inference turn, the session and checks while holding it.
base::Result<std::unique_ptr<Embedder>> Open(const base::Context& ctx, shared::onnx::Library& library,
                                             const shared::onnx::ModelFiles& fetch, ports::InferenceQueue& queue,
                                             const model::ModelInfo& info, const model::LocalModel& local);

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::engine
