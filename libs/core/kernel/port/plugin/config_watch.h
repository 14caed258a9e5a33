// A plugin's configuration as its clients follow it: a signal at every push,
// and a revision that names what was pushed.
#pragma once

#include <functional>
#include <string>

namespace quorl::core::kernel::port::plugin {

class ConfigWatcher {
 public:
  virtual ~ConfigWatcher() = default;
  // Calls callback whenever the plugin's configuration is pushed; the answer
  // stops the watch.
  virtual std::function<void()> WatchPluginConfig(const std::string& pluginID, std::function<void()> callback) = 0;
};

class ConfigRevisions {
 public:
  virtual ~ConfigRevisions() = default;
  // Empty when none can be formed, which turns caching off.
  virtual std::string GetPluginConfigRevision(const std::string& pluginID) const = 0;
};

}  // namespace quorl::core::kernel::port::plugin
