// The three ways plugin health notices are written from outside the plugin
// host: a plugin reports or clears a notice of its own (from its backend or
// its front-end), and the search-source bridge keeps the notice "search" in
// step with a plugin's search source. Notices come from plugins: their
// texts are kept and sent as plain text.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/port/plugin/health_notices.h"
#include "core/kernel/port/plugin/plugin.h"

namespace quorl::core::kernel::usecase::pluginhealth {

// The notices a plugin may hold under keys of its own.
inline constexpr size_t kHealthQuota = 8;

// The app commands an action may name.
inline constexpr std::string_view kAppFileOpen = "app:file.open";
inline constexpr std::string_view kAppFileReveal = "app:file.reveal";
inline constexpr std::string_view kAppSettingsOpen = "app:settings.open";

class Report final : public port::plugin::HealthReporting {
 public:
  Report(port::plugin::HealthStore* store, const port::plugin::PluginManifests* plugins)
      : store_(store), plugins_(plugins) {}

  // Stores the notice under pluginID, whatever plugin the notice names; a
  // notice of severity ok removes the key's notice. Every refusal wraps
  // domain::plugin::ErrInvalidHealthItem().
  base::Result<void> Execute(const std::string& pluginID, domain::plugin::HealthItem notice) const override;

 private:
  base::Result<void> CheckAction(const std::string& pluginID, domain::plugin::HealthItem& notice) const;

  port::plugin::HealthStore* store_;
  const port::plugin::PluginManifests* plugins_;
};

class Clear final : public port::plugin::HealthClearing {
 public:
  explicit Clear(port::plugin::HealthStore* store) : store_(store) {}
  // Succeeds whether or not the key held a notice.
  base::Result<void> Execute(const std::string& pluginID, const std::string& key) const override;

 private:
  port::plugin::HealthStore* store_;
};

class ReportSearchSource {
 public:
  explicit ReportSearchSource(port::plugin::HealthStore* store) : store_(store) {}
  // No failure removes the notice; a failure sets it, its text shortened to
  // fit rather than refused.
  void Execute(const std::string& pluginID, const base::Error& failure) const;

 private:
  port::plugin::HealthStore* store_;
};

}  // namespace quorl::core::kernel::usecase::pluginhealth
