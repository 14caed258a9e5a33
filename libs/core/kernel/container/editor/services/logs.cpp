// The log service's parts: the program log beside the index, at the
// settings' level, which the page may change through the checked settings
// write.
#include "core/kernel/container/editor/services/services.h"

namespace quorl::core::kernel::container::editor {

namespace {

// The level is read from the same settings file the writer keeps it in, so
// that a level set is the level read back.
class FileLogLevel final : public port::logs::LogLevelSource {
 public:
  explicit FileLogLevel(std::shared_ptr<const adapter::settings::Files> files) : files_(std::move(files)) {}
  domain::logs::Level CurrentLogLevel() const override {
    return files_ ? files_->GetLogLevel() : domain::logs::Level::kInfo;
  }

 private:
  std::shared_ptr<const adapter::settings::Files> files_;
};

}  // namespace

window::LogParts LogsOf(const WindowParts& parts) {
  window::LogParts log;
  log.record = parts.wiring.Log.record;
  log.watch = parts.wiring.Log.watch;
  log.level = std::make_shared<const FileLogLevel>(parts.settings.files);
  log.write_settings = parts.settings.write;
  return log;
}

}  // namespace quorl::core::kernel::container::editor
