// Reading and writing "quorl.json" through one shared Files value per
// process. Every write runs in one frame: the Files lock, then an exclusive
// lock on the first byte of "quorl.json.lock" beside the file (so writers of
// other processes take turns too), read, splice, check, replace atomically.
// Reads take no lock: the file is only ever replaced whole.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/settings/file.h"
#include "core/kernel/port/provider/connection_changes.h"

namespace quorl::core::kernel::adapter::settings {

// One write: a key path whose first name is "app", "connections" or a plugin
// id, and the value as JSON text.
struct SettingWrite {
  std::vector<std::string> At;
  std::string JSON;
};

// A change of the stored connections: the list as read to the new list.
using port::provider::ConnectionsChange;

struct FilesOptions {
  // The clock the lock waits on.
  base::Clock* clock = nullptr;  // null: the machine's clock
  // How long a write waits for another process's lock file.
  std::chrono::nanoseconds lock_wait = std::chrono::seconds(30);
  // The environment the desktop scale is read from.
  domain::settings::LookupEnv env = domain::settings::LookupProcessEnv;
};

class Files {
 public:
  explicit Files(FilesOptions options = {});

  // Completed writes of this process.
  uint64_t GetVersion() const { return version_.load(); }
  // The log level of the last checked read or write; info before the first.
  domain::logs::Level GetLogLevel() const;
  void SetLogLevel(domain::logs::Level level) { log_level_.store(static_cast<int32_t>(level)); }
  double DesktopScale(const AppSettings& app) const { return settings::DesktopScale(app, options_.env); }

  // Reads the file at path into file (which holds the defaults). A missing
  // file is created from file with the desktop scale; failing to create it is
  // a notice (none when the place is unwritable). Only a text that is not a
  // JSON object fails.
  base::Result<void> OpenAt(const base::Context& ctx, const std::string& path, File& file, const AppSettings& app);

  // Splices the writes into the file in order, checks that the result reads
  // and that the application values it touched pass their checks, and
  // replaces the file. file receives the result as read. Gives the new write
  // count; nothing changes on failure.
  base::Result<uint64_t> SaveVersioned(const base::Context& ctx, const std::string& path, File& file,
                                       const std::vector<SettingWrite>& writes, const AppSettings& app);

  // SaveVersioned of the writes that compute makes of the current text, in
  // the same frame: what it reads cannot change before the write.
  using ComputeWrites = std::function<base::Result<std::vector<SettingWrite>>(std::string_view text)>;
  base::Result<uint64_t> SaveComputed(const base::Context& ctx, const std::string& path, File& file,
                                      const ComputeWrites& compute, const AppSettings& app);

  // Runs change over the stored connections and writes the new list back
  // into "connections" when it differs; elements that could not be read stay
  // in their place as written.
  base::Result<void> ChangeConnections(const base::Context& ctx, const std::string& path,
                                       const ConnectionsChange& change);

  // The write frame around action, which receives the resolved path.
  base::Result<uint64_t> Run(const base::Context& ctx, const std::string& path,
                             const std::function<base::Result<void>(const std::string& resolved)>& action);

  // The whole document, indented, in the write frame.
  base::Result<void> WriteWhole(const base::Context& ctx, const std::string& path, const File& file);

 private:
  FilesOptions options_;
  std::unique_ptr<base::Clock> own_clock_;
  std::mutex mu_;
  std::atomic<uint64_t> version_ = 0;
  std::atomic<int32_t> log_level_ = 0;
};

// The path a write goes to: links followed to their final target, and a
// missing file placed in its folder's real location.
std::string ResolvePath(const std::string& path);
// Whether a write failed because the place cannot be written at all.
bool IsUnwritable(const base::Error& err);
// The file's bytes, at most kMaxFileBytes.
base::Result<std::string> ReadSettingsText(const std::string& path);

}  // namespace quorl::core::kernel::adapter::settings
