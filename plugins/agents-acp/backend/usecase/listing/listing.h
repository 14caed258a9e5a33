// The models and reasoning levels an ACP agent offers. An agent tells them
// only inside a session, so the agent is started briefly, the new session's
// offers are read, and the session is closed again; the result is cached
// for the life of the plugin (and on disk across restarts).
#pragma once

#include <memory>

#include "agents-acp/backend/domain/acp/session.h"
#include "agents-acp/backend/domain/agents/agents.h"
#include "base/clock.h"
#include "plugin/sdk/cache/cache.h"

namespace quorl::plugins::agents_acp::backend::usecase::listing {

inline constexpr std::chrono::seconds kFetchLimit{15};
inline constexpr std::chrono::seconds kFailureBackoff{30};

struct Options {
  bool async = false;   // answer at once and fetch in the background
  std::string dir;      // the cache file's folder; empty: the granted one
};

class Lister {
 public:
  // "listing: a launcher and a clock are required".
  static base::Result<std::unique_ptr<Lister>> New(domain::acp::Launcher* launcher, base::Clock* clock,
                                                   Options options = {});
  // What is known of the agent; empty while nothing is, never an error.
  domain::acp::Listing GetListing(const base::Context& ctx, const domain::agents::Agent& agent);

 private:
  Lister(domain::acp::Launcher& launcher, base::Clock& clock, Options options);
  base::Result<domain::acp::Listing> ReadListing(const base::Context& ctx, const domain::agents::Agent& agent);

  domain::acp::Launcher& launcher_;
  plugin::sdk::cache::Cache<domain::acp::Listing> listings_;
};

}  // namespace quorl::plugins::agents_acp::backend::usecase::listing
