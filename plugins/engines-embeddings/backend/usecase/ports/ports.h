// The ports of the embedding engine. The use cases and the service see the
// host, the machine and the models only through these, so each can be
// tested with small fakes and bound to the SDK's clients at the mount.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "engines-embeddings/backend/domain/model/overrides.h"
#include "engines-embeddings/backend/domain/model/profiles.h"

namespace quorl::plugins::engines_embeddings::backend::ports {

using Vector = std::vector<float>;
using Vectors = std::vector<Vector>;

// Document texts are indexed in the background; query texts are typed by a
// user who waits for the answer.
enum class Role { kDocument, kQuery };

// Something that turns texts into vectors, one per text, in order.
class Embedder {
 public:
  virtual ~Embedder() = default;
  virtual base::Result<Vectors> Embed(const base::Context& ctx, const std::vector<std::string>& texts) = 0;
  // How many embeddings it runs at once.
  virtual int64_t Concurrency() const = 0;
  virtual base::Result<void> Close() = 0;
};

// "the embedder is closed": one fixed error, so that the model server can
// tell an embedder closed under a running call and retry on its successor.
const base::Error& ErrEmbedderClosed();

// The engine's environment: model overrides and the test switches.
class Environment {
 public:
  virtual ~Environment() = default;
  virtual domain::model::Overrides GetOverrides() const = 0;
  virtual bool IsMockModel() const = 0;
  virtual std::string GetMockLogPath() const = 0;
  // Waits out the configured delay of a deterministic open; the context's
  // error when it ends first.
  virtual base::Result<void> WaitMockOpenHold(const base::Context& ctx) const = 0;
};

class Machine {
 public:
  virtual ~Machine() = default;
  virtual void SetMaxProcs(int threads) = 0;
};

using ReportFault = std::function<void(const std::string& text, const base::Error& err)>;

class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  // The profiles and, beside them, why the built-in set is incomplete. A
  // user file that cannot be used goes to report and is skipped.
  virtual base::Partial<domain::model::Profiles> Load(const domain::model::Report& report) const = 0;
};

// A turn of the host's inference queue; given back exactly once.
class Turn {
 public:
  virtual ~Turn() = default;
  virtual base::Result<void> Release() = 0;
};

class InferenceQueue {
 public:
  virtual ~InferenceQueue() = default;
  // Waits for a turn; user-started turns go before background ones.
  virtual base::Result<std::unique_ptr<Turn>> Acquire(const base::Context& ctx, bool user_started) = 0;
};

using OpenEmbedder = std::function<base::Result<std::unique_ptr<Embedder>>(
    const base::Context& ctx, const domain::model::ModelInfo& info, const domain::model::LocalModel& local)>;
using NewMockEmbedder = std::function<std::unique_ptr<Embedder>(const std::string& log_path)>;

// The user's model connection, through the host.
class Models {
 public:
  virtual ~Models() = default;
  virtual base::Result<Vectors> Embed(const base::Context& ctx, Role role, const std::vector<std::string>& texts) = 0;
  virtual base::Result<domain::model::ConnectionProfile> GetEmbeddingProfile(const base::Context& ctx) = 0;
};
using OpenModels = std::function<base::Result<std::unique_ptr<Models>>()>;

// A failure of the user's connection choice; its text is the cause's.
class ConnectionError final : public base::ErrorNode {
 public:
  explicit ConnectionError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {err_}; }
  const base::Error& Err() const { return err_; }

 private:
  base::Error err_;
};

// "choose a connection in the settings of Vector Embeddings"
const base::Error& ErrChooseConnection();

// The host's nearest-chunk search of one vault.
struct NearestQuery {
  std::string recipe;
  Vector vector;
  int64_t limit = 0;
  std::vector<std::string> kinds;
  std::string path_prefix;
  double floor = 0;
};
struct NearestMatch {
  std::string chunk_id;
  double similarity = 0;
  friend bool operator==(const NearestMatch&, const NearestMatch&) = default;
};
class PlaceSearch {
 public:
  virtual ~PlaceSearch() = default;
  virtual base::Result<std::vector<NearestMatch>> FindNearestChunks(const base::Context& ctx,
                                                                    const NearestQuery& query) = 0;
};
using OpenPlace = std::function<base::Result<std::unique_ptr<PlaceSearch>>(const std::string& vault_id)>;

// The host's plugin-health service.
struct HealthAction {
  std::string command;
  std::map<std::string, std::string> values;
  std::string title;
};
enum class Severity { kWarning = 1, kError = 2 };
class Health {
 public:
  virtual ~Health() = default;
  virtual base::Result<void> Report(const base::Context& ctx, const std::string& key, Severity severity,
                                    const std::string& text, const std::string& detail,
                                    const std::optional<HealthAction>& action) = 0;
  virtual base::Result<void> Clear(const base::Context& ctx, const std::string& key) = 0;
};
using OpenHealth = std::function<base::Result<std::unique_ptr<Health>>()>;

}  // namespace quorl::plugins::engines_embeddings::backend::ports
