/*
 * Answers from the last good list and goes to the source only when that list is not for the
 * command asked. Get looks first at the kept list, then at the last failure, and then either
 * fetches in place or lets the task group fetch while it answers from the stored list. One mutex
 * guards the kept list, the failure and the keys in flight, and it is let go before the source is
 * called, so a slow program holds up no other caller.
 */
#include "agents-codex/backend/usecase/modellist/modellist.h"

namespace quorl::plugins::agents_codex::backend::usecase::modellist {

namespace {

std::string KeyOf(const std::vector<std::string>& command) {
  std::string key;
  for (const auto& part : command) {
    if (!key.empty()) key.push_back(' ');
    key += part;
  }
  return key;
}

}  // namespace

ports::Listed GetModels(const base::Context& ctx, ports::Source& source, const std::vector<std::string>& command) {
  ports::Listed live = source.List(ctx, command);
  if (!live.Models.empty()) return live;
  std::vector<agentmodel::Model> stored = source.ReadStored();
  if (!stored.empty()) return {std::move(stored), {}};
  return {{}, live.Err};
}

Cache::Cache(ports::Source& source, base::Clock& clock, bool async) : source_(source), clock_(clock), async_(async) {
  auto [closing, close] = base::WithCancel(base::Context::Background());
  closing_ = closing;
  close_ = close;
  fetches_ = std::make_unique<base::TaskGroup>(closing_);
}

// The background tasks hold this, so they must end before the members go; cancelling first keeps
// the wait short.
Cache::~Cache() {
  close_();
  (void)fetches_->Wait();
}

std::vector<agentmodel::Model> Cache::Get(const base::Context& ctx, const std::vector<std::string>& command) {
  const std::string key = KeyOf(command);
  std::unique_lock lock(mu_);
  if (cached_ && key == key_) return models_;
  // At 29 seconds after a failure the answer is still empty; at 30 the command is tried again.
  // Only the latest failed key is remembered.
  if (has_failed_ && key == failed_key_ && clock_.Now().Sub(failed_at_) < kFailureBackoff) return {};
  if (!async_) {
    // FetchAndStore takes mu_ itself, and a std::mutex cannot be locked twice by one thread.
    lock.unlock();
    return FetchAndStore(ctx, key, command);
  }
  if (in_flight_.insert(key).second) {
    // The fetch keeps the caller's values but not its end, which may come
    // long before; the cache's own end stops it.
    fetches_->Go(
        [this, key, command, values = base::WithoutCancel(ctx)](const base::Context& group) -> base::Result<void> {
          auto [fetch, cancel] = base::WithCancel(values);
          {
            auto stop = group.OnDone([cancel = cancel] { cancel(); });
            (void)FetchAndStore(fetch, key, command);
            stop.Stop();
          }
          cancel();
          // The key goes only after the result is stored, so no second fetch slips in between.
          std::lock_guard done(mu_);
          in_flight_.erase(key);
          return base::Ok();
        });
  }
  lock.unlock();
  return source_.ReadStored();
}

std::vector<agentmodel::Model> Cache::FetchAndStore(const base::Context& ctx, const std::string& key,
                                                    const std::vector<std::string>& command) {
  auto [limited, release] = base::WithTimeout(ctx, kFetchLimit);
  ports::Listed listed = GetModels(limited, source_, command);
  release();
  std::lock_guard lock(mu_);
  if (listed.Err) {
    // ctx is the caller's, not limited: a fetch the caller ended is not held against the command,
    // while one that ran past kFetchLimit is.
    if (!ctx.Done()) {
      failed_key_ = key;
      failed_at_ = clock_.Now();
      has_failed_ = true;
    }
    return {};
  }
  key_ = key;
  models_ = listed.Models;
  cached_ = true;
  failed_key_.clear();
  has_failed_ = false;
  return listed.Models;
}

}  // namespace quorl::plugins::agents_codex::backend::usecase::modellist
