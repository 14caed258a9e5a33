// The plugin's wiring, built by hand: one gateway with its two connection
// pools, one set of limits, the use cases over them, and the host-log entry
// for failed requests.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/outbound.h"
#include "base/result.h"
#include "connections-llm/backend/domain/limits/limits.h"
#include "connections-llm/backend/internal/adapter/listkey/listkey.h"
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/usecase/completion/completion.h"
#include "connections-llm/backend/usecase/embedding/embedding.h"
#include "connections-llm/backend/usecase/models/models.h"
#include "connections-llm/backend/usecase/reranking/reranking.h"
#include "plugin/sdk/server/server.h"

namespace quorl::plugins::connections_llm::backend::service {

// Writes one warning to the host's log: (context, message, properties as
// name to JSON text).
using LogWriter = std::function<base::Result<void>(const base::Context& ctx, const std::string& message,
                                                   const std::map<std::string, std::string>& properties)>;

struct Options {
  // The granted cache folder; empty: lists in memory only.
  std::string folder;
  // Lent; null: the system's.
  base::Clock* clock = nullptr;
  base::Resolver* resolver = nullptr;
  // Null: failed requests are not logged.
  LogWriter log;
};

class Service {
 public:
  static base::Result<std::unique_ptr<Service>> New(Options options);

  usecase::completion::Completion& Completion() { return *completion_; }
  usecase::embedding::Embedding& Embedding() { return *embedding_; }
  usecase::reranking::Reranking& Reranking() { return *reranking_; }
  usecase::models::Models& Models() { return *models_; }
  internal::adapter::openaiapi::Gateway& Gateway() { return *gateway_; }

  // A settings push.
  void Configure(const std::map<std::string, std::string>& settings) { limits_.Configure(settings); }
  // Drops idle connections.
  base::Result<void> Close();

 private:
  Service() = default;
  void ReportFailure(const base::Context& ctx, std::string_view operation, std::string_view kind, int status);

  base::Clock* clock_ = nullptr;
  LogWriter log_;
  std::mutex log_mu_;
  base::Time last_log_;
  domain::limits::Limits limits_;
  std::unique_ptr<internal::adapter::listkey::Keyer> keyer_;
  std::unique_ptr<internal::adapter::openaiapi::Gateway> gateway_;
  std::unique_ptr<usecase::completion::Completion> completion_;
  std::unique_ptr<usecase::embedding::Embedding> embedding_;
  std::unique_ptr<usecase::reranking::Reranking> reranking_;
  std::unique_ptr<usecase::models::Models> models_;
};

// The mount function of the program: the service over the environment's
// cache folder and the hosts' log, the settings push and the closer.
base::Result<void> Mount(plugin::sdk::server::Server& server, const plugin::sdk::host::Hosts& hosts);

}  // namespace quorl::plugins::connections_llm::backend::service
