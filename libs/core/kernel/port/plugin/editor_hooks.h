// What the editor's window tells the plugin host and hears from it: the
// events plugins listen for, the shown vault's folder, and the changes of
// the plugins that may run. The plugin host implements them; the window
// takes them lent, null meaning no plugin runs (safe mode, or no host).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/topic.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::plugin {

class PluginEvents {
 public:
  virtual ~PluginEvents() = default;
  // An event to every plugin that listens, such as "onIndexChanged:<vault>".
  virtual void EmitEvent(std::string_view event) = 0;
};

class PluginFileChanges {
 public:
  virtual ~PluginFileChanges() = default;
  // The file types changed in a vault, for the plugins' change feed.
  virtual void EmitFilesChanged(std::string_view vault_id,
                                const std::vector<shared::note::domain::FileType>& types) = 0;
};

class PluginVaultFolder {
 public:
  virtual ~PluginVaultFolder() = default;
  // The shown vault's folder, which plugin processes started later get.
  virtual void SetVaultPath(std::string path) = 0;
};

class PluginChangeWatch {
 public:
  virtual ~PluginChangeWatch() = default;
  // Calls notify whenever the plugins that may run can have changed, while
  // the returned listening lives.
  virtual base::Listening WatchPluginChanges(std::function<void()> notify) = 0;
};

}  // namespace quorl::core::kernel::port::plugin
