// The program log's day files (the folder "logs" beside the index database)
// as the log use cases' store and history: the windows and the plugin host
// write their entries to the same files.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/internal/adapter/filesystem/logfiles/logfiles.h"
#include "core/kernel/usecase/logs/logs.h"

namespace quorl::core::kernel::container::hostservices {

class DayFiles final : public usecase::logs::Store, public usecase::logs::History {
 public:
  // Stores and reads nothing for an empty index path.
  explicit DayFiles(const std::string& index_path)
      : files_(internal::adapter::filesystem::logfiles::Files::NewBesideIndex(index_path)) {}
  base::Result<void> WriteEntry(const domain::logs::Entry& entry) override { return files_.WriteEntry(entry); }
  base::Result<std::vector<domain::logs::Entry>> ReadRecent(base::Time now, int count) override {
    return files_.ReadRecent(now, count);
  }

 private:
  internal::adapter::filesystem::logfiles::Files files_;
};

}  // namespace quorl::core::kernel::container::hostservices
