// The connection source: the user's model connection as the engine's
// source of vectors. The adapter over the host is opened once; the
// connection's embedding profile is fetched once for all callers after
// each reset, on a task of its own, so that callers who give up do not
// abandon it for the others.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "base/context.h"
#include "base/result.h"
#include "base/signal.h"
#include "base/threads.h"
#include "engines-embeddings/backend/domain/model/profiles.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"

namespace quorl::plugins::engines_embeddings::backend::usecase::serving {

// "the model API of the host is not available"
const base::Error& ErrNoModelAPI();

// Cancellation stays as it is; a connection error becomes a precondition
// around it; anything else passes unchanged.
base::Error ReadConnectionError(const base::Error& err);

class ConnectionSource {
 public:
  explicit ConnectionSource(ports::OpenModels open) : open_(std::move(open)) {}
  ~ConnectionSource();
  ConnectionSource(const ConnectionSource&) = delete;
  ConnectionSource& operator=(const ConnectionSource&) = delete;

  // Drops the kept profile and cancels a fetch in flight.
  void Reset();
  // The models, opened once (a failed open is tried again next time).
  base::Result<ports::Models*> GetModels();
  struct Got {
    ports::Models* models;
    domain::model::ConnectionProfile profile;
  };
  base::Result<Got> GetProfile(const base::Context& ctx);

 private:
  struct Fetch {
    base::Signal finished;
    base::CancelFunc cancel;
    domain::model::ConnectionProfile profile;
    base::Error err;
  };
  std::shared_ptr<Fetch> StartFetchLocked(ports::Models* models);

  ports::OpenModels open_;
  std::mutex mu_;
  std::unique_ptr<ports::Models> models_;
  std::shared_ptr<Fetch> fetch_;
  std::optional<domain::model::ConnectionProfile> profile_;
  base::Threads tasks_;  // last
};

}  // namespace quorl::plugins::engines_embeddings::backend::usecase::serving
