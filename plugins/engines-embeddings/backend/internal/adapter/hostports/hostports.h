// The engine's ports bound to the host through the SDK's clients. Every
// opener asks the hosts for its client when it runs, so the engine can be
// made before the plugin knows where the host is.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "engines-embeddings/backend/usecase/ports/ports.h"
#include "plugin/sdk/host/hosts/hosts.h"
#include "plugin/sdk/host/queue.h"
#include "shared/onnx/prepare.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports {

// Turns of the host's work queue, user-started for queries.
std::unique_ptr<ports::InferenceQueue> NewQueue(plugin::sdk::host::InferenceQueue queue);

// The nearest-chunk search of the named vault.
ports::OpenPlace NewPlaces(plugin::sdk::host::Hosts hosts);
// The health notices of the plugin.
ports::OpenHealth NewHealth(plugin::sdk::host::Hosts hosts);
// Model files fetched and checked by the host.
std::unique_ptr<const shared::onnx::ModelFiles> NewFetch(plugin::sdk::host::Hosts hosts);
// The user's model connection through the host's connection service.
ports::OpenModels NewModels(plugin::sdk::host::Hosts hosts);

// The adapter's reading of a failed model call: the caller's end as it is;
// no connection chosen, every connection failed and a stopped request as a
// failure of the user's connection choice; anything else unchanged.
base::Error ReadModelError(const base::Error& err);

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::hostports
