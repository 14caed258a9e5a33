// A plugin's failed start as readers see it, and the port of the plugins'
// health notices that failures (and other roles) publish to.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/time.h"

namespace quorl::core::kernel::domain::plugin {

struct Failure {
  std::string PluginID;
  std::string Name;
  std::string Reason;  // a short text for users
  std::string Detail;  // the start error's whole text
  base::Time At;
};

// The protocol's health severity numbers.
enum class Severity : int { kNone = 0, kOk = 1, kWarning = 2, kError = 3 };

// What a notice offers the user to do about it.
struct HealthAction {
  std::string Command;
  std::map<std::string, std::string> Values;
  std::string Title;
  friend bool operator==(const HealthAction&, const HealthAction&) = default;
};

// One health notice of a plugin, keyed by plugin and key.
struct HealthItem {
  std::string PluginID;
  std::string Key;
  plugin::Severity Severity = plugin::Severity::kNone;
  std::string Text;
  std::string Detail;
  std::optional<HealthAction> Action;
  friend bool operator==(const HealthItem&, const HealthItem&) = default;
};

// The store of plugin health notices.
class HealthItems {
 public:
  virtual ~HealthItems() = default;
  // Replaces the notice with the same plugin and key.
  virtual void Set(const HealthItem& notice) = 0;
  virtual void Remove(const std::string& pluginID, const std::string& key) = 0;
  virtual void RemovePlugin(const std::string& pluginID) = 0;
  virtual void RemoveAll() = 0;
};

}  // namespace quorl::core::kernel::domain::plugin
