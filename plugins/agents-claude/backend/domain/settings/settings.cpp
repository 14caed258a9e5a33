/*
 * Merges pushed key-value settings into the held values under an exclusive lock and hands out
 * copies under a shared one, so a reader sees a push whole or not at all.
 */
#include "agents-claude/backend/domain/settings/settings.h"

#include <mutex>

#include "plugin/agents/settings/settings.h"

namespace quorl::agents_claude::backend::domain::settings {

namespace shared = plugin::agents::settings;

void Settings::Apply(const std::map<std::string, std::string>& push) {
  std::unique_lock lock(mu_);
  if (auto it = push.find("requestTimeout"); it != push.end()) values_.RequestTimeout = shared::ParseSeconds(it->second);
  if (auto it = push.find("executablePath"); it != push.end()) {
    values_.ExecutablePath = std::string(shared::Trim(it->second));
  }
  // Only the exact text "true" turns this on; "True" or "1" turns it off.
  if (auto it = push.find("readsHooksAndSkills"); it != push.end()) values_.MayReadHooks = it->second == "true";
}

Values Settings::Get() const {
  std::shared_lock lock(mu_);
  return values_;
}

}  // namespace quorl::agents_claude::backend::domain::settings
