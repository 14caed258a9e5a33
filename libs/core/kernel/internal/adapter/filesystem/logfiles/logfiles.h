// The host log on disk: one JSON-lines file a day in a folder "logs" beside
// the index database, each line one entry; files older than 30 days are
// pruned and a day's file never grows past 50 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/port/logs/store.h"

namespace quorl::core::kernel::internal::adapter::filesystem::logfiles {

using domain::logs::Entry;

inline constexpr int64_t kMaxDayFileBytes = 52'428'800;
inline constexpr int kKeptDays = 30;

class Files final : public port::logs::Store, public port::logs::History {
 public:
  // A store in dir; an empty dir is a store that is off (does nothing).
  explicit Files(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The folder "logs" beside the index database; off for an empty path.
  static std::filesystem::path DirBesideIndex(const std::filesystem::path& index_path);
  static Files NewBesideIndex(const std::filesystem::path& index_path) { return Files(DirBesideIndex(index_path)); }

  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Appends the entry to the file of its UTC day.
  base::Result<void> WriteEntry(const Entry& entry) override;
  // The last count entries of the file of now's UTC day, oldest first.
  base::Result<std::vector<Entry>> ReadRecent(base::Time now, int count) override;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::mutex mu_;
  std::string pruned_;
  bool owner_only_ = false;  // the folder's mode set, by this writer
};

// "quorl-2026-03-07.jsonl" for a time on that UTC day.
std::string DayFileName(base::Time time);
// The midnight (UTC) of a day file's name; none for another name.
std::optional<base::Time> ParseDayFileName(std::string_view name);
// One entry as its line, line feed included.
std::string EncodeLine(const Entry& entry);
// The entries of a file's content; lines that are not entries are skipped.
std::vector<Entry> DecodeLines(std::string_view content);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::logfiles
