/*
 * Hands out agent conversations so that one task at a time uses each, and closes those that
 * failed, were evicted, sat idle or remain when the plugin stops. A task calls Acquire, uses what
 * it got, and calls Release, which wakes the next waiter. The pool's mu_ guards the map, last_used
 * and is_gone, while each conversation's own_mu guards its ownership flag. mu_ may be held while
 * own_mu is taken through TryTake, but the blocking Take runs without mu_. Sessions are closed
 * outside mu_, so a slow agent does not hold up other keys.
 */
#include "agents-acp/backend/usecase/task/pool.h"

#include <algorithm>

namespace quorl::plugins::agents_acp::backend::usecase::task {

QUORL_DEFINE_ERROR(ErrStopping, kUnavailable, "the plugin is stopping")

bool Conversation::TryTake() {
  // Does not wait for an owner, so it can be called under the pool's lock.
  std::lock_guard lock(own_mu);
  if (owned) return false;
  owned = true;
  return true;
}

base::Result<void> Conversation::Take(const base::Context& ctx) {
  // The callback may still run after this returns: it holds the conversation.
  auto registration = ctx.OnDone([self = shared_from_this()] {
    // Locking before the notify keeps the wake-up from falling between the waiter's check of ctx
    // and its sleep, where it would be lost.
    std::lock_guard lock(self->own_mu);
    self->own_cv.notify_all();
  });
  std::unique_lock lock(own_mu);
  own_cv.wait(lock, [&] { return !owned || ctx.Done(); });
  // Ownership decides, not ctx: if the conversation was freed just as ctx ended, the caller still
  // gets it.
  if (owned) return base::Fail(ctx.Err());
  owned = true;
  return base::Ok();
}

void Conversation::Free() {
  std::lock_guard lock(own_mu);
  owned = false;
  own_cv.notify_all();
}

std::shared_ptr<domain::acp::Session> Conversation::GetSession() {
  std::lock_guard lock(mu);
  return session;
}

base::Error CloseConversation(const base::Context& ctx, Conversation& conversation, bool hard) {
  std::shared_ptr<domain::acp::Session> session;
  std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools> served;
  {
    // Only the pointers are moved out under the lock; the slow closing follows without it, so
    // GetSession is not blocked and returns null from here on. A second caller, such as Release
    // after Pool::Close, finds is_closed set and does nothing.
    std::lock_guard lock(conversation.mu);
    if (conversation.is_closed) return {};
    conversation.is_closed = true;
    session = std::move(conversation.session);
    served = std::move(conversation.served);
  }
  std::vector<base::Error> errs;
  if (session) {
    auto stopped = hard ? session->Stop() : session->Close(ctx);
    if (!stopped) errs.push_back(stopped.error());
  }
  if (served) {
    if (auto closed = served->Close(base::WithoutCancel(ctx)); !closed) errs.push_back(closed.error());
  }
  return base::Join(std::move(errs));
}

size_t Pool::Kept() const {
  std::lock_guard lock(mu_);
  return kept_.size();
}

void Pool::KeepError(base::Error err) {
  if (!err) return;
  std::lock_guard lock(mu_);
  close_errs_.push_back(std::move(err));
}

// Needs mu_ held. The returned conversation is owned by the caller, who must free and close it.
// With 8 kept and the oldest busy, the second oldest goes if it is idle; with all 8 busy, room is
// false and the new conversation stays outside the pool.
std::shared_ptr<Conversation> Pool::MakeRoom(bool& room) {
  room = true;
  if (kept_.size() < kKeptLimit) return nullptr;
  std::vector<std::shared_ptr<Conversation>> by_age;
  for (auto& [key, c] : kept_) by_age.push_back(c);
  std::stable_sort(by_age.begin(), by_age.end(),
                   [](const auto& a, const auto& b) { return a->last_used < b->last_used; });
  for (auto& c : by_age) {
    if (!c->TryTake()) continue;
    kept_.erase(c->key);
    c->is_gone = true;
    return c;
  }
  room = false;
  return nullptr;
}

base::Result<Acquired> Pool::Acquire(const base::Context& ctx, const std::string& key) {
  if (key.empty()) {
    auto c = std::make_shared<Conversation>("");
    c->owned = true;
    std::lock_guard lock(mu_);
    c->last_used = clock_.Now();
    return Acquired{c, true, false};
  }
  while (true) {
    std::unique_lock lock(mu_);
    if (is_closed_) return base::Fail(ErrStopping());
    auto it = kept_.find(key);
    if (it == kept_.end()) {
      auto c = std::make_shared<Conversation>(key);
      // Owned before it enters the map, so another task with this key waits until the session is
      // open and the first turn is over.
      c->owned = true;
      c->last_used = clock_.Now();
      bool room = false;
      std::shared_ptr<Conversation> evicted = MakeRoom(room);
      if (room) kept_[key] = c;
      lock.unlock();
      if (evicted) {
        evicted->Free();
        KeepError(CloseConversation(ctx, *evicted, false));
      }
      return Acquired{c, true, room};
    }
    std::shared_ptr<Conversation> c = it->second;
    // Release needs mu_ before it frees the conversation, so waiting with mu_ held would deadlock.
    lock.unlock();
    QUORL_RETURN_IF_ERROR(c->Take(ctx));
    lock.lock();
    if (!c->is_gone) return Acquired{c, false, true};
    lock.unlock();
    c->Free();  // it left the pool while we waited: start over
  }
}

void Pool::Release(const base::Context& ctx, const std::shared_ptr<Conversation>& conversation, bool kept,
                   bool failed) {
  bool finished = false;
  {
    std::lock_guard lock(mu_);
    conversation->last_used = clock_.Now();
    finished = !kept || failed || conversation->is_gone;
    if (finished && kept) {
      // The pointer is compared as well as the key, so that a different conversation under the
      // same key is not removed.
      if (auto it = kept_.find(conversation->key); it != kept_.end() && it->second == conversation) kept_.erase(it);
    }
    // Marked before Free, so a waiter that wakes up sees it and looks the key up again instead of
    // using a closing session.
    if (finished) conversation->is_gone = true;
  }
  conversation->Free();
  if (finished) KeepError(CloseConversation(ctx, *conversation, failed));
}

base::Result<void> Pool::CloseIdle(const base::Context& ctx) {
  std::vector<std::shared_ptr<Conversation>> idle;
  std::vector<base::Error> errs;
  {
    std::lock_guard lock(mu_);
    base::Time now = clock_.Now();
    for (auto it = kept_.begin(); it != kept_.end();) {
      auto& c = it->second;
      // last_used is not renewed when a kept conversation is taken again, so a task running for 40
      // minutes looks idle; TryTake fails on it and it stays.
      if (now.Sub(c->last_used) >= kIdleLimit && c->TryTake()) {
        c->is_gone = true;
        idle.push_back(c);
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
    errs = std::move(close_errs_);
    close_errs_.clear();
  }
  for (auto& c : idle) {
    c->Free();
    errs.push_back(CloseConversation(ctx, *c, false));
  }
  return base::ToResult(base::Join(std::move(errs)));
}

base::Result<void> Pool::Close(const base::Context& ctx) {
  std::vector<std::shared_ptr<Conversation>> idle, busy;
  std::vector<base::Error> errs;
  {
    std::lock_guard lock(mu_);
    is_closed_ = true;
    for (auto& [key, c] : kept_) {
      // Tasks waiting for one of these wake on Free, see is_gone, loop, and then fail on
      // is_closed_.
      c->is_gone = true;
      (c->TryTake() ? idle : busy).push_back(c);
    }
    kept_.clear();
    errs = std::move(close_errs_);
    close_errs_.clear();
  }
  for (auto& c : idle) {
    c->Free();
    errs.push_back(CloseConversation(ctx, *c, false));
  }
  // These still belong to running tasks. Stopping the session ends their turn, and their later
  // Release finds the conversation already closed.
  for (auto& c : busy) errs.push_back(CloseConversation(ctx, *c, true));
  return base::ToResult(base::Join(std::move(errs)));
}

}  // namespace quorl::plugins::agents_acp::backend::usecase::task
