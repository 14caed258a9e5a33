// The log service's parts: the program log beside the index, at the
// settings' level.
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

window::LogParts LogsOf(const WindowParts& parts) {
  window::LogParts log;
  log.record = parts.wiring.Log.record;
  log.watch = parts.wiring.Log.watch;
  log.get_level = [files = parts.resources.settingsFiles] {
    return files ? files->GetLogLevel() : domain::logs::Level::kInfo;
  };
  return log;
}

}  // namespace quorl::core::kernel::container::editor
