/*
 * Takes log entries in, keeps the newest in memory and streams them to watchers. Record filters
 * and normalizes an entry, then passes it to Entries and to a store if there is one; Watch starts
 * a reader with stored history joined to the entries in memory. Entries lists, publishes and
 * subscribes under one mutex, so no entry falls between a reader's first batch and its later ones.
 */
#include "core/kernel/usecase/logs/logs.h"

#include <algorithm>

#include "base/format.h"

namespace quorl::core::kernel::usecase::logs {

namespace {

// Cuts from the front, so the batch must run from oldest to newest.
void KeepNewest(Batch& batch) {
  if (batch.size() > kKeptEntries) batch.erase(batch.begin(), batch.end() - static_cast<ptrdiff_t>(kKeptEntries));
}

}  // namespace

// --- Entries --------------------------------------------------------------------------

Entries::Entries()
    : watchers_({.capacity = static_cast<int>(kQueuedBatches),
                 .when_full = base::WhenFull::kMerge,
                 // A reader that falls behind gets the new entries in its
                 // youngest batch, so it still sees them in time order.
                 .merge =
                     [](Batch& youngest, Batch batch) {
                       for (auto& entry : batch) youngest.push_back(std::move(entry));
                       KeepNewest(youngest);
                     }}) {}

void Entries::Append(const Entry& entry) {
  std::lock_guard lock(mu_);
  while (items_.size() >= kKeptEntries) items_.pop_front();
  items_.push_back(entry);
  if (watchers_.Subscribers() > 0) watchers_.Publish(Batch{entry});
}

std::vector<Entry> Entries::List() const {
  std::lock_guard lock(mu_);
  return std::vector<Entry>(items_.begin(), items_.end());
}

BatchQueue Entries::Watch(const base::Context& ctx, const std::vector<Entry>& initial) {
  std::lock_guard lock(mu_);
  Batch first;
  if (items_.empty()) {
    first = initial;
  } else {
    const base::Time oldest = items_.front().Time;
    for (const auto& entry : initial) {
      // History may hold the same entries as memory, so only strictly older ones are taken: with
      // memory starting at 10:05, history of 10:03, 10:05 and 10:06 adds just 10:03.
      if (entry.Time < oldest) first.push_back(entry);
    }
    first.insert(first.end(), items_.begin(), items_.end());
  }
  KeepNewest(first);
  return watchers_.Subscribe(ctx, std::move(first));
}

// --- Record and Watch ----------------------------------------------------------------------

base::Result<void> Record::Execute(Entry entry) const {
  const Level minimum = level_ ? level_->CurrentLogLevel() : Level::kInfo;
  if (!domain::logs::Allows(minimum, entry.Level)) {
    // Normalized only for its error: a malformed entry fails even when its level would drop it.
    auto normalized = domain::logs::Normalize(entry);
    if (!normalized) return base::Fail(normalized.error());
    return base::Ok();  // below the level: dropped
  }
  if (entry.Time.IsZero()) entry.Time = clock_.Now();
  QUORL_ASSIGN_OR_RETURN(Entry normalized, domain::logs::Normalize(std::move(entry)));
  // Comes before the store, so watchers get the entry even when the write fails.
  if (entries_) entries_->Append(normalized);
  if (store_) return store_->WriteEntry(normalized);
  return base::Ok();
}

BatchQueue Watch::Execute(const base::Context& ctx) const {
  std::vector<Entry> initial;
  if (history_) {
    // A failed read is not reported; the watch then starts from memory alone.
    if (auto recent = history_->ReadRecent(clock_.Now(), static_cast<int>(kKeptEntries))) initial = std::move(*recent);
  }
  return entries_->Watch(ctx, initial);
}

// Does nothing for a null error or an empty function, and ignores a failure to record.
void RecordError(const std::function<base::Result<void>(Entry)>& record, std::string_view message,
                 const base::Error& err) {
  if (!record || !err) return;
  Entry entry;
  entry.Level = Level::kError;
  entry.Source = "core";
  entry.Message = std::string(message);
  entry.Properties["error"] = base::Quote(err.Message());
  (void)record(std::move(entry));
}

}  // namespace quorl::core::kernel::usecase::logs
