/*
 * Shares system folder watches among many requests. Hub::Watch resolves the folder, then joins a
 * placed watch that covers it or has PlaceFor start a wider one that takes over the followers of
 * those inside it. Each placed watch has a raw queue filled by the system source and a thread
 * running Forward, which offers every event to the followers whose folder it concerns. The hub
 * lock guards the set of placed watches and each follower's link to its watch; a placed watch's
 * own lock guards its followers. Where both are needed, the hub lock is taken first.
 */
#include "core/kernel/internal/adapterlib/watchhub/watchhub.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "base/bounded_queue.h"
#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::core::kernel::internal::adapterlib::watchhub {
namespace {

constexpr size_t kRawRoom = 1024;

bool IsAtOrUnder(std::string_view path, std::string_view folder) {
  return path == folder || IsUnder(path, folder);
}

// Gives "/a" for "/a/b", "/" for "/a", and an empty view for a path without a slash.
std::string_view Parent(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Folders are compared as text later on, so links and relative spellings must become one form
// first. A folder that does not exist fails here, before any watch is touched.
base::Result<std::string> Canonical(std::string_view folder) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(folder), ec);
  if (ec) return base::Fail(platform::MakeSysError("absolute", std::string(folder), ec.value()));
  char resolved[PATH_MAX];
  if (::realpath(absolute.c_str(), resolved) == nullptr) {
    return base::Fail(base::Errorf("watch %s: %w", std::string(folder),
                                   platform::MakeSysError("resolve", absolute.string(), errno)));
  }
  return std::string(resolved);
}

}  // namespace

QUORL_DEFINE_ERROR(ErrNoHub, kFailedPrecondition, "a watch was asked of no hub")

bool IsUnder(std::string_view path, std::string_view folder) {
  // A trailing "/" (the root folder) is dropped first.
  if (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // The slash check keeps "/ab" out of "/a", and the size check keeps that index in range. For the
  // root the folder is empty by now, so the leading slash of "/a/b" matches.
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder && path[folder.size()] == '/';
}

struct Hub::Follower {
  std::string dir;
  bool recursive = false;
  // A placeholder that Hub::Watch replaces with the caller's queue.
  EventQueue queue{1};
  // Changed only under the hub lock.
  std::shared_ptr<Placed> watch;
  std::atomic<bool> stopped{false};

  bool IsFollowing(std::string_view path) const {
    if (recursive) return IsAtOrUnder(path, dir);
    // A follower of "/v" alone sees "/v" and "/v/a.md", but not "/v/s/b.md", whose parent is
    // "/v/s".
    return path == dir || Parent(path) == dir;
  }
};

// The folder and its reach are fixed for life: widening means starting a new one and moving the
// followers over. It must go through Unplace before it is destroyed, since its thread uses it by
// plain pointer.
struct Hub::Placed {
  Placed(std::string d, bool r) : dir(std::move(d)), recursive(r), raw(kRawRoom) {}

  bool IsCovering(std::string_view folder, bool want_recursive) const {
    if (recursive) return IsAtOrUnder(folder, dir);
    return folder == dir && !want_recursive;
  }

  // Hands each event to the followers of its path without waiting on any.
  void Forward() {
    for (;;) {
      auto event = raw.Pop(base::Context::Background());
      if (!event) return;
      // Taken only once an event is there, so an idle forwarder never blocks followers from
      // joining or leaving.
      std::lock_guard lock(mu);
      for (const auto& f : followers) {
        if (event->Kind == platform::watch::EventKind::Lost) {
          // Every follower of the tree may have missed something.
          f->queue.MarkLost(event->Path);
        } else if (f->IsFollowing(event->Path)) {
          (void)f->queue.Offer(*event);
        }
      }
    }
  }

  const std::string dir;
  const bool recursive;
  EventQueue raw;
  std::thread forwarder;
  std::mutex mu;
  std::set<std::shared_ptr<Follower>> followers;
};

Hub::Hub(std::shared_ptr<platform::watch::Source> system) : system_(std::move(system)) {}

Hub::~Hub() {
  std::lock_guard lock(mu_);
  // Walks a copy because Unplace erases from placed_. Joining under the hub lock is fine, as
  // Forward never takes that lock.
  for (auto watch : std::set<std::shared_ptr<Placed>>(placed_)) Unplace(watch);
}

base::Result<void> Hub::Place(std::string_view) const { return base::Ok(); }

std::set<std::pair<std::string, bool>> Hub::PlacedWatches() const {
  std::lock_guard lock(mu_);
  std::set<std::pair<std::string, bool>> out;
  for (const auto& w : placed_) out.emplace(w->dir, w->recursive);
  return out;
}

base::Result<base::Hold> Hub::Watch(std::string_view folder, bool recursive, const EventQueue& queue) {
  QUORL_ASSIGN_OR_RETURN(std::string dir, Canonical(folder));
  auto follower = std::make_shared<Follower>();
  follower->dir = std::move(dir);
  follower->recursive = recursive;
  follower->queue = queue;
  {
    std::lock_guard lock(mu_);
    std::shared_ptr<struct Placed> covering;
    for (const auto& w : placed_) {
      if (w->IsCovering(follower->dir, recursive)) covering = w;
    }
    if (covering) {
      std::lock_guard watch_lock(covering->mu);
      covering->followers.insert(follower);
      follower->watch = covering;
    } else {
      QUORL_RETURN_IF_ERROR(PlaceFor(follower));
    }
  }
  return base::Hold([this, follower] {
    // Lets only the first release through.
    if (follower->stopped.exchange(true)) return;
    StopFollower(follower);
  });
}

base::Result<void> Hub::PlaceFor(const std::shared_ptr<Follower>& follower) {
  // Widen to the outermost placed folder that holds the request.
  std::string dir = follower->dir;
  bool recursive = follower->recursive;
  for (const auto& w : placed_) {
    // Every match is a folder on the way up from the request, so the shorter path is the outer
    // one. With D placed flat and D/Sub asked for, D is chosen and made recursive.
    if (IsAtOrUnder(follower->dir, w->dir) && w->dir.size() <= dir.size()) {
      dir = w->dir;
      recursive = true;
    }
  }
  std::vector<std::shared_ptr<struct Placed>> inner;
  for (const auto& w : placed_) {
    if (IsAtOrUnder(w->dir, dir)) {
      inner.push_back(w);
      // Only a flat watch on this same folder can be absorbed without needing the whole tree.
      if (w->dir != dir || w->recursive) recursive = true;
    }
  }
  // The new watch starts before the ones it absorbs stop, so no event falls
  // between them; a few may come twice.
  QUORL_ASSIGN_OR_RETURN(auto watch, Start(dir, recursive));
  {
    // The new forwarder already runs; an event it has popped waits here until the followers are
    // in.
    std::lock_guard watch_lock(watch->mu);
    for (const auto& old : inner) {
      std::lock_guard old_lock(old->mu);
      for (const auto& f : old->followers) {
        f->watch = watch;
        watch->followers.insert(f);
      }
      // Must be emptied before Unplace, which would otherwise reset the links just pointed at the
      // new watch.
      old->followers.clear();
    }
    follower->watch = watch;
    watch->followers.insert(follower);
  }
  // Runs after the watch locks are released, because it joins a forwarder that may still be
  // waiting for its own.
  for (const auto& old : inner) Unplace(old);
  return base::Ok();
}

base::Result<std::shared_ptr<Hub::Placed>> Hub::Start(const std::string& dir, bool recursive) {
  auto watch = std::make_shared<struct Placed>(dir, recursive);
  // On failure neither a thread nor an entry in placed_ exists yet, so the watches already placed
  // carry on.
  if (auto started = system_->Watch(dir, recursive, watch->raw); !started) {
    return base::Fail(base::Errorf("watch %s: %w", dir, started.error()));
  }
  watch->forwarder = std::thread([w = watch.get()] { w->Forward(); });
  placed_.insert(watch);
  return watch;
}

// Needs the hub lock held and the watch's own lock free. The source is stopped first, then closing
// the queue ends Forward's loop; without that the join would never return.
void Hub::Unplace(const std::shared_ptr<Placed>& watch) {
  system_->Stop(watch->raw);
  watch->raw.Close();
  if (watch->forwarder.joinable()) watch->forwarder.join();
  {
    std::lock_guard watch_lock(watch->mu);
    for (const auto& f : watch->followers) f->watch.reset();
    watch->followers.clear();
  }
  placed_.erase(watch);
}

void Hub::StopFollower(const std::shared_ptr<Follower>& follower) {
  std::lock_guard lock(mu_);
  auto watch = follower->watch;
  if (!watch) return;
  bool empty = false;
  {
    std::lock_guard watch_lock(watch->mu);
    watch->followers.erase(follower);
    empty = watch->followers.empty();
  }
  follower->watch.reset();
  // The hub lock has been held since the count was read, so no new follower can have joined in
  // between.
  if (empty) Unplace(watch);
}

}  // namespace quorl::core::kernel::internal::adapterlib::watchhub
