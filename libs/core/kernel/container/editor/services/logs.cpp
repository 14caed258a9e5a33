// The log service's parts: the program log beside the index, at the
// settings' level, which the page may change through the checked settings
// write.
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

window::LogParts LogsOf(const WindowParts& parts) {
  window::LogParts log;
  log.record = parts.wiring.Log.record;
  log.watch = parts.wiring.Log.watch;
  // The level is read from the same settings file the writer keeps it in,
  // so that a level set is the level read back.
  log.get_level = [files = parts.settings.files] {
    return files ? files->GetLogLevel() : domain::logs::Level::kInfo;
  };
  log.write_settings = [write = parts.settings.write](const std::vector<domain::settings::Setting>& settings) {
    return write->Execute(settings);
  };
  return log;
}

}  // namespace quorl::core::kernel::container::editor
