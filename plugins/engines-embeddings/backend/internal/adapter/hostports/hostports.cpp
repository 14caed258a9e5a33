/*
 * Wraps the host SDK's clients in the plugin's own port interfaces, so that the use cases see no
 * SDK types. Each adapter owns its client, converts the arguments, makes the call and converts the
 * answer; a failure goes back to the caller as an error result. The New functions for places,
 * health and models return openers, which ask the host for a client when they are called. Errors
 * of model calls also pass through ReadModelError, which marks those that concern the connection.
 */
#include "engines-embeddings/backend/internal/adapter/hostports/hostports.h"

#include <utility>

#include "plugin/engines/modelfiles/modelfiles.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/health/health.h"
#include "plugin/sdk/host/dependency.h"
#include "plugin/sdk/host/search.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports {

namespace {

namespace host = plugin::sdk::host;
namespace health = plugin::sdk::health;
namespace connection = plugin::sdk::connection;
namespace llm = plugin::sdk::contracts::llm;
namespace note = shared::note::domain;
using base::Context;
using base::Result;

class QueueTurn final : public ports::Turn {
 public:
  // Takes sole ownership of the host's turn, so it lives as long as this wrapper.
  explicit QueueTurn(std::unique_ptr<host::Turn> turn) : turn_(std::move(turn)) {}
  Result<void> Release() override { return turn_->Release(); }

 private:
  std::unique_ptr<host::Turn> turn_;
};

class HostQueue final : public ports::InferenceQueue {
 public:
  explicit HostQueue(host::InferenceQueue queue) : queue_(std::move(queue)) {}
  Result<std::unique_ptr<ports::Turn>> Acquire(const Context& ctx, bool user_started) override {
    QUORL_ASSIGN_OR_RETURN(std::unique_ptr<host::Turn> turn, queue_.Acquire(ctx, {.IsUserStarted = user_started}));
    // The wrapper is turned into a pointer to its interface first, because the result type holds
    // that and not a QueueTurn pointer.
    return std::unique_ptr<ports::Turn>(std::make_unique<QueueTurn>(std::move(turn)));
  }

 private:
  host::InferenceQueue queue_;
};

class HostPlace final : public ports::PlaceSearch {
 public:
  explicit HostPlace(host::SearchClient client) : client_(std::move(client)) {}
  Result<std::vector<ports::NearestMatch>> FindNearestChunks(const Context& ctx,
                                                             const ports::NearestQuery& query) override {
    host::NearestQuery asked;
    asked.Recipe = query.recipe;
    asked.Vector = query.vector;
    asked.Limit = query.limit;
    for (const auto& k : query.kinds) asked.Kinds.emplace_back(k);
    asked.PathPrefix = query.path_prefix;
    asked.Floor = query.floor;
    QUORL_ASSIGN_OR_RETURN(std::vector<host::NearestMatch> found, client_.FindNearestChunks(ctx, asked));
    std::vector<ports::NearestMatch> out;
    out.reserve(found.size());
    // The id is moved out of the host's match, which is discarded afterwards. The order of the
    // matches is kept.
    for (auto& m : found) out.push_back({std::move(m.ChunkID), m.Similarity});
    return out;
  }

 private:
  host::SearchClient client_;
};

class HostHealth final : public ports::Health {
 public:
  explicit HostHealth(health::Client client) : client_(std::move(client)) {}
  Result<void> Report(const Context& ctx, const std::string& key, ports::Severity severity, const std::string& text,
                      const std::string& detail, const std::optional<ports::HealthAction>& action) override {
    health::Item item;
    item.Key = key;
    // Anything other than an error is reported as a warning, so a new severity in the port would
    // need its own case here.
    item.Severity = severity == ports::Severity::kError ? health::Severity::kError : health::Severity::kWarning;
    item.Text = text;
    item.Detail = detail;
    // Without an action the item's own default stays in place.
    if (action) item.Action = health::Action{action->command, action->values, action->title};
    return client_.Report(ctx, item);
  }
  Result<void> Clear(const Context& ctx, const std::string& key) override { return client_.Clear(ctx, key); }

 private:
  health::Client client_;
};

class HostModels final : public ports::Models {
 public:
  explicit HostModels(std::unique_ptr<connection::Client> client) : client_(std::move(client)) {}

  Result<ports::Vectors> Embed(const Context& ctx, ports::Role role, const std::vector<std::string>& texts) override {
    llm::pb::EmbedRequest request;
    for (const auto& t : texts) request.add_texts(t);
    // A query is embedded at interactive priority; every other role runs in the background.
    const auto priority =
        role == ports::Role::kQuery ? connection::Priority::kInteractive : connection::Priority::kBackground;
    auto got = llm::Embed(ctx, *client_, request, priority);
    // Both model calls translate their errors the same way, so callers can recognise a connection
    // problem by its type whichever call failed.
    if (!got) return base::Fail(ReadModelError(got.error()));
    ports::Vectors out;
    out.reserve(got->vectors_size());
    // One vector per entry of the answer, in the answer's order. The count is not compared with
    // the number of texts here.
    for (const auto& v : got->vectors()) out.emplace_back(v.values().begin(), v.values().end());
    return out;
  }

  // Copies the profile field by field; the width in the answer becomes the dimensions.
  Result<domain::model::ConnectionProfile> GetEmbeddingProfile(const Context& ctx) override {
    auto got = llm::GetProfile(ctx, *client_);
    if (!got) return base::Fail(ReadModelError(got.error()));
    domain::model::ConnectionProfile out;
    out.model = got->model();
    out.source = got->source();
    out.pooling = got->pooling();
    out.query_prefix = got->query_prefix();
    out.document_prefix = got->document_prefix();
    out.dimensions = got->width();
    out.max_tokens = got->max_tokens();
    return out;
  }

 private:
  std::unique_ptr<connection::Client> client_;
};

}  // namespace

// The order of the checks matters. A cancelled or timed-out call comes back unchanged, ahead of
// the connection checks, so it is not shown as a connection problem. Any error that matches
// nothing is returned as it came.
base::Error ReadModelError(const base::Error& err) {
  if (base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded())) return err;
  if (base::Is(err, connection::ErrNoConnection())) {
    // The SDK's error is replaced by the port's own, which asks for a connection to be chosen; the
    // cases below keep the original error inside the ConnectionError.
    return base::MakeError<ports::ConnectionError>(ports::ErrChooseConnection());
  }
  if (base::As<connection::AllFailedError>(err) || base::As<connection::StoppedError>(err)) {
    return base::MakeError<ports::ConnectionError>(err);
  }
  return err;
}

std::unique_ptr<ports::InferenceQueue> NewQueue(host::InferenceQueue queue) {
  return std::make_unique<HostQueue>(std::move(queue));
}

ports::OpenPlace NewPlaces(host::Hosts hosts) {
  // The opener keeps its own hosts object, so it can outlive the call that made it. Each call gets
  // a search client and binds it to the given vault, and a failure to get one shows up then, not
  // when the opener is created.
  return [hosts = std::move(hosts)](const std::string& vault) -> Result<std::unique_ptr<ports::PlaceSearch>> {
    QUORL_ASSIGN_OR_RETURN(host::SearchClient search, hosts.Search());
    return std::unique_ptr<ports::PlaceSearch>(std::make_unique<HostPlace>(search.With(note::VaultID(vault))));
  };
}

ports::OpenHealth NewHealth(host::Hosts hosts) {
  // Each call makes a new adapter with its own client, owned by the caller.
  return [hosts = std::move(hosts)]() -> Result<std::unique_ptr<ports::Health>> {
    QUORL_ASSIGN_OR_RETURN(health::Client client, hosts.Health());
    return std::unique_ptr<ports::Health>(std::make_unique<HostHealth>(std::move(client)));
  };
}

std::unique_ptr<const shared::onnx::ModelFiles> NewFetch(host::Hosts hosts) {
  return plugin::engines::modelfiles::NewHostModelFiles(std::move(hosts));
}

ports::OpenModels NewModels(host::Hosts hosts) {
  return [hosts = std::move(hosts)]() -> Result<std::unique_ptr<ports::Models>> {
    // The client arrives as a unique pointer and moves into the adapter, so it is released
    // together with it.
    QUORL_ASSIGN_OR_RETURN(std::unique_ptr<connection::Client> client, hosts.Connections());
    return std::unique_ptr<ports::Models>(std::make_unique<HostModels>(std::move(client)));
  };
}

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports
