#include "core/kernel/usecase/logs/logs.h"

#include <algorithm>

#include "base/format.h"

namespace quorl::core::kernel::usecase::logs {

namespace {

void KeepNewest(Batch& batch) {
  if (batch.size() > kKeptEntries) batch.erase(batch.begin(), batch.end() - static_cast<ptrdiff_t>(kKeptEntries));
}

}  // namespace

// --- BatchQueue -------------------------------------------------------------------

std::optional<Batch> BatchQueue::Pop(const base::Context& ctx) {
  // Registered before the lock is taken: an ended context runs the wake-up
  // at once, on this thread.
  auto woken = ctx.OnDone([this] {
    std::lock_guard inner(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !batches_.empty() || closed_ || ctx.Done(); });
  if (batches_.empty()) return std::nullopt;
  Batch batch = std::move(batches_.front());
  batches_.pop_front();
  return batch;
}

bool BatchQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_ && batches_.empty();
}

size_t BatchQueue::Size() const {
  std::lock_guard lock(mu_);
  return batches_.size();
}

void BatchQueue::Put(Batch batch) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (batches_.size() < kQueuedBatches) {
    batches_.push_back(std::move(batch));
  } else {
    // A reader that falls behind gets the new entries in its youngest batch,
    // so it still sees them in time order.
    Batch& youngest = batches_.back();
    for (auto& entry : batch) youngest.push_back(std::move(entry));
    KeepNewest(youngest);
  }
  cv_.notify_all();
}

void BatchQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// --- Entries --------------------------------------------------------------------------

Entries::~Entries() {
  std::vector<Watcher> waiting;
  {
    std::lock_guard lock(mu_);
    waiting.swap(waiting_);
  }
  for (auto& watcher : waiting) {
    watcher.ended.Stop();
    watcher.queue->Close();
  }
}

void Entries::Append(const Entry& entry) {
  std::lock_guard lock(mu_);
  while (items_.size() >= kKeptEntries) items_.pop_front();
  items_.push_back(entry);
  for (auto& watcher : waiting_) watcher.queue->Put(Batch{entry});
}

std::vector<Entry> Entries::List() const {
  std::lock_guard lock(mu_);
  return std::vector<Entry>(items_.begin(), items_.end());
}

std::shared_ptr<BatchQueue> Entries::Watch(const base::Context& ctx, const std::vector<Entry>& initial) {
  auto queue = std::make_shared<BatchQueue>();
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    Batch first;
    if (items_.empty()) {
      first = initial;
    } else {
      const base::Time oldest = items_.front().Time;
      for (const auto& entry : initial) {
        if (entry.Time < oldest) first.push_back(entry);
      }
      first.insert(first.end(), items_.begin(), items_.end());
    }
    KeepNewest(first);
    queue->Put(std::move(first));
    id = ++next_;
    waiting_.push_back(Watcher{id, queue, {}});
  }
  auto ended = ctx.OnDone([this, id] { Unwatch(id); });
  std::lock_guard lock(mu_);
  for (auto& watcher : waiting_) {
    if (watcher.id == id) watcher.ended = std::move(ended);
  }
  return queue;
}

void Entries::Unwatch(uint64_t id) {
  std::shared_ptr<BatchQueue> queue;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [id](const Watcher& w) { return w.id == id; });
    if (it == waiting_.end()) return;
    queue = it->queue;
    // The registration runs this very callback: release it without waiting.
    (void)it->ended.Stop();
    waiting_.erase(it);
  }
  queue->Close();
}

// --- Record and Watch ----------------------------------------------------------------------

base::Result<void> Record::Execute(Entry entry) const {
  const Level minimum = level_ ? level_() : Level::kInfo;
  if (!domain::logs::Allows(minimum, entry.Level)) {
    auto normalized = domain::logs::Normalize(entry);
    if (!normalized) return base::Fail(normalized.error());
    return base::Ok();  // below the level: dropped
  }
  if (entry.Time.IsZero() && now_) entry.Time = now_();
  QUORL_ASSIGN_OR_RETURN(Entry normalized, domain::logs::Normalize(std::move(entry)));
  if (entries_) entries_->Append(normalized);
  if (store_) return store_->WriteEntry(normalized);
  return base::Ok();
}

std::shared_ptr<BatchQueue> Watch::Execute(const base::Context& ctx) const {
  std::vector<Entry> initial;
  if (history_ && now_) {
    if (auto recent = history_->ReadRecent(now_(), static_cast<int>(kKeptEntries))) initial = std::move(*recent);
  }
  return entries_->Watch(ctx, initial);
}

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
