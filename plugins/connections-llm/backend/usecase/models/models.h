// The "model" and "reasoning" options of a connection row: model lists from
// the service, kept for 24 hours in memory and, with a granted folder, in a
// file; a stored list is answered at once and refreshed in the background
// when old. Reasoning levels come from the fixed table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/signal.h"
#include "connections-llm/backend/domain/limits/limits.h"
#include "connections-llm/backend/usecase/ports/ports.h"
#include "plugin/sdk/cache/cache.h"

namespace quorl::plugins::connections_llm::backend::usecase::models {

namespace messages = domain::messages;

// One option as the cache keeps it.
struct Stored {
  std::string value;
  std::string title;
  std::string group;
  NLOHMANN_DEFINE_TYPE_INTRUSIVE(Stored, value, title, group)
  friend bool operator==(const Stored&, const Stored&) = default;
};

struct Options {
  // The granted cache folder; empty: memory only.
  std::string folder;
  // Lent; null: the system clock.
  base::Clock* clock = nullptr;
};

class Models final : private plugin::sdk::cache::ErrorSink {
 public:
  // gateway, limits and digest lent. "models: a gateway, limits and a report
  // function are required" when one is missing.
  static base::Result<std::unique_ptr<Models>> New(ports::Gateway* gateway, domain::limits::Limits* limits,
                                                   const ports::KeyDigest* digest,
                                                   std::function<void(const base::Error&)> report,
                                                   Options options = {});
  ~Models();

  base::Result<messages::ListedOptions> ListModels(const base::Context& ctx, const messages::Call& call,
                                                   const messages::OptionsQuery& query);
  std::vector<messages::Option> ListReasoningLevels(const base::Context& ctx, const messages::Call& call) const;

  // Type, base address as written, key digest, sorted operations, joined by NUL.
  std::string ListKey(const messages::Call& call, const std::vector<std::string>& operations) const;

 private:
  struct Flight {
    base::Signal done;
    base::Result<std::vector<messages::Option>> result = std::vector<messages::Option>{};
  };

  Models(ports::Gateway& gateway, domain::limits::Limits& limits, const ports::KeyDigest& digest,
         std::function<void(const base::Error&)> report, Options options);
  // The cache's failures go where the listing's own do.
  void Report(const base::Error& err) const override { report_(err); }
  base::Result<std::vector<messages::Option>> ListDirectly(const base::Context& ctx, const messages::Call& call,
                                                           std::chrono::nanoseconds limit,
                                                           const std::vector<std::string>& operations,
                                                           const std::string& key);

  ports::Gateway& gateway_;
  domain::limits::Limits& limits_;
  const ports::KeyDigest& digest_;
  std::function<void(const base::Error&)> report_;
  plugin::sdk::cache::Cache<std::vector<Stored>> lists_;
  std::mutex mu_;
  // Direct listings under way, so that callers asking at once share one.
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

}  // namespace quorl::plugins::connections_llm::backend::usecase::models
