// The application log: one recording use case that filters by the minimum
// level, normalises, keeps the newest 1000 entries in memory and appends to
// the day file; and watches that start with the recent entries and then get
// every new one, without ever holding up a writer.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "base/topic.h"
#include "core/kernel/domain/logs/entry.h"
#include "core/kernel/port/logs/level.h"
#include "core/kernel/port/logs/logs.h"
#include "core/kernel/port/logs/store.h"
#include "core/kernel/port/plugincalls/plugincalls.h"

namespace quorl::core::kernel::usecase::logs {

using domain::logs::Entry;
using domain::logs::Level;
using Batch = std::vector<Entry>;

inline constexpr size_t kKeptEntries = 1000;
inline constexpr size_t kQueuedBatches = 16;

// A watcher's queue of batches: at most 16, never waited on by writers; a
// full one takes new entries into its youngest batch.
using port::logs::BatchQueue;

// The in-memory log.
class Entries {
 public:
  Entries();
  Entries(const Entries&) = delete;
  Entries& operator=(const Entries&) = delete;
  ~Entries() = default;  // ends every watch

  void Append(const Entry& entry);
  // First batch: initial (oldest first, typically the day file) merged with
  // the log; then one batch per new entry. Ends with ctx.
  BatchQueue Watch(const base::Context& ctx, const std::vector<Entry>& initial);
  std::vector<Entry> List() const;

 private:
  mutable std::mutex mu_;
  std::deque<Entry> items_;
  // Published under mu_, so every watch gets the entries in their order.
  base::Topic<Batch> watchers_;
};

// Where recorded entries are stored (the day files) and read back.
using port::logs::History;
using port::logs::Store;

// Keeps an entry at or above the level, stamped with the clock's time when
// it has none. level and clock are lent and outlive the record; a null level
// keeps info and above.
class Record final : public port::plugincalls::LogWriter {
 public:
  Record(std::shared_ptr<Entries> entries, std::shared_ptr<Store> store, const port::logs::LogLevelSource* level,
         const base::Clock& clock)
      : entries_(std::move(entries)), store_(std::move(store)), level_(level), clock_(clock) {}
  base::Result<void> Execute(Entry entry) const override;

 private:
  std::shared_ptr<Entries> entries_;
  std::shared_ptr<Store> store_;
  const port::logs::LogLevelSource* level_;
  const base::Clock& clock_;
};

// clock is lent and outlives the watch: it dates the history read first.
class Watch final : public port::logs::LogWatching {
 public:
  Watch(std::shared_ptr<Entries> entries, std::shared_ptr<History> history, const base::Clock& clock)
      : entries_(std::move(entries)), history_(std::move(history)), clock_(clock) {}
  BatchQueue Execute(const base::Context& ctx) const override;

 private:
  std::shared_ptr<Entries> entries_;
  std::shared_ptr<History> history_;
  const base::Clock& clock_;
};

// Records err as an error of the source "core" with the property "error".
void RecordError(const std::function<base::Result<void>(Entry)>& record, std::string_view message,
                 const base::Error& err);

}  // namespace quorl::core::kernel::usecase::logs
