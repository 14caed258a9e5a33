// The log service's parts: the program log beside the index, at the
// settings' level, which the page may change through the checked settings
// write.
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

window::LogParts LogsOf(const WindowParts& parts) {
  window::LogParts log;
  log.record = parts.wiring.log.record;
  log.watch = parts.wiring.log.watch;
  // Read from the same settings file the writer keeps it in, so that a
  // level set is the level read back.
  log.level = std::make_shared<const SettingsLogLevel>(parts.settings.files);
  log.write_settings = parts.settings.write;
  return log;
}

}  // namespace quorl::core::kernel::container::editor
