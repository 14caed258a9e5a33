// The engine's ports bound to the host through the SDK's clients. Every
// opener reads the host endpoint when it runs, so the engine can be made
// before the plugin knows where the host is.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "shared/onnx/prepare.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports {

using Endpoint = std::function<base::Result<plugin::sdk::server::hostcall::Endpoint>()>;

// Turns of the host's work queue, user-started for queries.
std::unique_ptr<ports::InferenceQueue> NewQueue(plugin::sdk::host::InferenceQueue queue);
std::unique_ptr<ports::InferenceQueue> NewQueue(Endpoint endpoint);

// The nearest-chunk search of the named vault.
ports::OpenPlace NewPlaces(Endpoint endpoint);
// The health notices of the plugin.
ports::OpenHealth NewHealth(Endpoint endpoint);
// Model files fetched and checked by the host.
shared::onnx::FetchFile NewFetch(Endpoint endpoint);
// The user's model connection through the host's connection service.
ports::OpenModels NewModels(Endpoint endpoint);

// The same over one HTTP client (a test's in-memory host).
struct Over {
  std::shared_ptr<shared::protocol::connect::HttpClient> http;
  std::string base_url;
  std::string token;
};
ports::OpenPlace NewPlaces(Over over);
ports::OpenHealth NewHealth(Over over);
ports::OpenModels NewModels(Over over);

// The adapter's reading of a failed model call: the caller's end as it is;
// no connection chosen, every connection failed and a stopped request as a
// failure of the user's connection choice; anything else unchanged.
base::Error ReadModelError(const base::Error& err);

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports
