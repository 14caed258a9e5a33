/*
 * Holds the request timeout behind a reader-writer lock, so a push can replace it while other
 * threads read their own copy.
 */
#include "agents-acp/backend/domain/settings/settings.h"

#include <mutex>

#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_acp::backend::domain::settings {

void Settings::Apply(const std::map<std::string, std::string>& push) {
  std::unique_lock lock(mu_);
  // A push without this key leaves the current timeout alone.
  if (auto it = push.find("requestTimeout"); it != push.end()) {
    request_timeout_ = plugin::agents::settings::ParseSeconds(it->second);
  }
}

std::chrono::nanoseconds Settings::RequestTimeout() const {
  std::shared_lock lock(mu_);
  return request_timeout_;
}

}  // namespace quorl::plugins::agents_acp::backend::domain::settings
