// The model server: decides which embedding model the engine serves (a
// local model profile, the user's model connection, or the deterministic
// built-in embedder), applies the host's configuration pushes, describes
// the served model and embeds texts in the document and query roles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/threads.h"
#include "engines-embeddings/backend/domain/model/profiles.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"
#include "engines-embeddings/backend/usecase/serving/loader.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {

namespace model = domain::model;

// The profile id of the model served when nothing names one.
inline constexpr const char* kDefaultModel = "Xenova/multilingual-e5-small";
inline constexpr int64_t kDefaultChunkTokens = 256;
inline constexpr int64_t kDefaultMinChunkLength = 40;

// A failure the user mends by configuration: answered as failed
// precondition and shown as the engine's health notice.
class PreconditionError final : public base::ErrorNode {
 public:
  explicit PreconditionError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {err_}; }
  base::ErrorCode Code() const override { return base::ErrorCode::kFailedPrecondition; }
  const base::Error& Err() const { return err_; }

 private:
  base::Error err_;
};
base::Error Precondition(base::Error err);

// The served model as the search source describes it.
struct ModelInfo {
  std::string name;
  int64_t dimensions = 0;
  int64_t max_tokens = 0;
  std::string pooling;
  std::string from;
  int64_t concurrency = 0;  // the index share
  double floor_hint = 0;
  int64_t min_chunk_length = 0;
  int64_t chunk_tokens = 0;
  std::string handling_hash;
  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};
// "from|name|dimensions|max tokens|pooling|handling hash"
std::string GetRecipe(const ModelInfo& info);

int64_t ClampTokens(int64_t model_max, int64_t configured);
int64_t GetIndexShare(int64_t concurrency);
int64_t GetRun(const std::string& profile);
// "chunkTokens": 16..8192, 256 for what is not a number.
int64_t ReadTokens(const std::string& text);
// "minChunkLength": 0..1000, 40 for what is absent or not a number.
int64_t ReadMinLength(const std::optional<std::string>& text);

using ConfigValues = std::map<std::string, std::string>;

class ConnectionSource;

class Server {
 public:
  struct Deps {
    ports::InferenceQueue& queue;
    ports::Machine& machine;
    const ports::ProfileSource& profiles;
    const ports::Environment& env;
    ports::OpenEmbedder open_local;
    ports::NewMockEmbedder new_mock;
    // The model the deterministic embedder is served as.
    model::ModelInfo mock_info;
    ports::OpenModels open_models;
    ports::ReportFault report;
  };
  // Configured from the defaults and the environment.
  explicit Server(Deps deps);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Applies one configuration push; never fails: what cannot be used is
  // answered by the next description or embedding.
  void Update(const ConfigValues& values);
  base::Result<ModelInfo> GetModelInfo(const base::Context& ctx);
  // The local model an embedding would open now; none while the
  // deterministic embedder or the connection serves, or when the named
  // model cannot be resolved.
  std::optional<model::LocalModel> GetLocalModel();
  base::Result<ports::Vectors> EmbedTexts(const base::Context& ctx, ports::Role role,
                                          const std::vector<std::string>& texts);
  // Closes the open embedder.
  base::Result<void> Close();

 private:
  struct Limits {
    std::string profile = "balanced";
    int threads = 1;
    int64_t nice = 10;
    friend bool operator==(const Limits&, const Limits&) = default;
  };
  struct ModelSpec {
    ports::OpenEmbedder open;
    model::ModelInfo info;
    model::LocalModel local;
  };
  struct Resolved {
    model::ModelInfo info;
    model::LocalModel local;
    std::string name;
  };

  void LoadProfilesLocked();
  void ApplyLimitsLocked(const Limits& limits);
  void UpdateLocalModelLocked(const std::string& requested);
  base::Result<Resolved> ResolveLocalModel(const std::string& requested) const;
  ModelSpec GetStartLocked() const;
  base::Result<ports::Vectors> EmbedBatch(const base::Context& ctx, ports::Role role, ports::Embedder& embedder,
                                          const std::vector<std::string>& texts);
  base::Result<ModelInfo> GetConnectionModelInfo(const base::Context& ctx);
  base::Result<ports::Vectors> EmbedThroughConnection(const base::Context& ctx, ports::Role role,
                                                      const std::vector<std::string>& texts);

  Deps deps_;
  std::mutex mu_;
  model::ModelInfo model_info_;
  model::LocalModel local_model_;
  model::ModelInfo local_info_;
  base::Error local_err_;
  base::Error profiles_err_;
  std::string local_key_;
  model::Profiles profiles_;
  ports::OpenEmbedder open_;
  bool is_mock_ = false;
  std::string mock_log_;
  int64_t chunk_tokens_ = kDefaultChunkTokens;
  std::string local_name_;
  std::string source_ = "local";
  Limits limits_;
  bool is_limits_set_ = false;
  std::unique_ptr<ConnectionSource> connection_;
  // Last: its tasks touch the state above.
  ModelLoader<ModelSpec> loader_;
};

}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
