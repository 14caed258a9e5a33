#include "platform/watch/inotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::platform::watch {
namespace {

constexpr uint32_t kChanges =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF;

EventKind KindOf(uint32_t mask) {
  if (mask & IN_CREATE) return EventKind::Create;
  if (mask & IN_DELETE) return EventKind::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO)) return EventKind::Rename;
  return EventKind::Write;
}

bool IsUnder(const std::string& rel, const std::string& folder) {
  return rel == folder || (rel.size() > folder.size() && rel.compare(0, folder.size(), folder) == 0 &&
                           rel[folder.size()] == '/');
}

std::string Join(const std::string& rel, const char* name) { return rel.empty() ? name : rel + "/" + name; }

}  // namespace

class Inotify::Tree {
 public:
  Tree(std::string root, bool recursive, EventQueue queue)
      : root_(std::move(root)), recursive_(recursive), queue_(std::move(queue)) {}

  ~Tree() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      // The reader polls the event fd; a failed write would leave it running,
      // and the event fd cannot be full after one write.
      (void)!::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  base::Result<void> Start() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return base::Fail(MakeSysError("watch", root_, errno));
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) return base::Fail(MakeSysError("watch", root_, errno));
    const int wd = ::inotify_add_watch(fd_, root_.c_str(), kChanges | kSelf | IN_ONLYDIR);
    if (wd < 0) return base::Fail(MakeSysError("watch", root_, errno));
    root_wd_ = wd;
    struct stat st {};
    if (::stat(root_.c_str(), &st) != 0) return base::Fail(MakeSysError("watch", root_, errno));
    root_id_ = {st.st_dev, st.st_ino};
    dirs_[wd] = "";
    if (recursive_) AddBelow("");
    thread_ = std::thread([this] { Read(); });
    return base::Ok();
  }

 private:
  std::string Abs(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void Lost() { queue_.MarkLost(root_); }

  // Whether the root's path leads to the watched folder again. While it
  // does not (moved away, replaced), every event would name a file by a
  // path that is no longer its own, so events are dropped.
  bool RootIsBack() const {
    struct stat st {};
    return ::stat(root_.c_str(), &st) == 0 && std::pair(st.st_dev, st.st_ino) == root_id_;
  }

  // Watches the folder at rel and every folder below it, each before it is
  // read. The folder itself is watched already when rel is "".
  void AddBelow(const std::string& top) {
    std::vector<std::string> stack{top};
    bool first = true;
    while (!stack.empty()) {
      std::string rel = std::move(stack.back());
      stack.pop_back();
      if (!(first && top.empty())) {
        const int wd = ::inotify_add_watch(fd_, Abs(rel).c_str(), kChanges | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd < 0) {
          // Gone already, or replaced by a file or a link: nothing to follow.
          // Anything else (ENOSPC: out of kernel watches, EACCES) leaves a
          // folder unwatched, so its events would be missed.
          if (errno != ENOENT && errno != ENOTDIR) Lost();
          first = false;
          continue;
        }
        dirs_[wd] = rel;
      }
      first = false;
      DIR* dir = ::opendir(Abs(rel).c_str());
      if (dir == nullptr) {
        if (errno != ENOENT && errno != ENOTDIR) Lost();
        continue;
      }
      while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) stack.push_back(Join(rel, name));
      }
      ::closedir(dir);
    }
  }

  // The root came back: its folders may have moved meanwhile, unseen, so
  // they are watched afresh.
  void WatchBelowAgain() {
    moved_from_.clear();
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->first == root_wd_) {
        ++it;
        continue;
      }
      ::inotify_rm_watch(fd_, it->first);
      it = dirs_.erase(it);
    }
    if (recursive_) AddBelow("");
  }

  // True when the folder itself was watched.
  bool Rewrite(const std::string& from, const std::string& to) {
    bool found = false;
    for (auto& [wd, rel] : dirs_) {
      if (!IsUnder(rel, from)) continue;
      found = found || rel.size() == from.size();
      rel = to + rel.substr(from.size());
    }
    return found;
  }

  void Forget(const std::string& folder) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (it->first != root_wd_ && IsUnder(it->second, folder)) {
        ::inotify_rm_watch(fd_, it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      Lost();
      return;
    }
    auto dir = dirs_.find(ev.wd);
    if (ev.mask & IN_IGNORED) {
      if (dir != dirs_.end()) dirs_.erase(dir);
      if (ev.wd == root_wd_) {
        root_away_ = true;
        Lost();
      }
      return;
    }
    if (ev.mask & IN_UNMOUNT) {
      Lost();
      return;
    }
    if (dir == dirs_.end()) return;
    if (ev.mask & kSelf) {
      // A folder below reports its own removal to its parent too; only the
      // root has no parent here.
      if (ev.wd == root_wd_) {
        // Each move of the root reports itself; whether it left or came
        // back is what its path leads to now.
        const bool back = (ev.mask & IN_MOVE_SELF) && RootIsBack();
        if (back && root_away_) WatchBelowAgain();
        root_away_ = !back;
        Lost();
      }
      return;
    }
    if (root_away_) return;
    if (ev.len == 0 || ev.name[0] == '\0') return;
    const std::string rel = Join(dir->second, ev.name);
    if (recursive_ && (ev.mask & IN_ISDIR)) {
      if (ev.mask & IN_MOVED_FROM) {
        moved_from_[ev.cookie] = {rel, std::chrono::steady_clock::now()};
      } else if (ev.mask & IN_MOVED_TO) {
        auto from = moved_from_.find(ev.cookie);
        bool watched = false;
        if (from != moved_from_.end()) {
          watched = Rewrite(from->second.first, rel);
          moved_from_.erase(from);
        }
        // A folder that was never watched where it came from (renamed again
        // before its creation was handled, so adding its watch by name
        // found nothing) is watched where it is now.
        if (!watched) AddBelow(rel);
      } else if (ev.mask & IN_CREATE) {
        AddBelow(rel);
      }
    }
    (void)queue_.Offer(Event{Abs(rel), KindOf(ev.mask)});
  }

  // Forgets the folders moved away whose move in has not come for a while
  // (every one of them when all is quiet).
  void SettleMovesOut(bool quiet) {
    const auto old = std::chrono::steady_clock::now() - std::chrono::milliseconds(20);
    for (auto it = moved_from_.begin(); it != moved_from_.end();) {
      if (quiet || it->second.second < old) {
        Forget(it->second.first);
        it = moved_from_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Read() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      // A folder moved away shows as a move out whose move in never comes;
      // the pair is written together, so a short wait settles it.
      const int timeout = moved_from_.empty() ? -1 : 20;
      const int n = ::poll(fds, 2, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        Lost();
        return;
      }
      if (fds[1].revents) return;
      SettleMovesOut(n == 0);
      if (n == 0) continue;
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        Lost();
        return;
      }
      for (ssize_t off = 0; off < got;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        Handle(*ev);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  const std::string root_;
  const bool recursive_;
  EventQueue queue_;
  int fd_ = -1;
  int stop_fd_ = -1;
  int root_wd_ = -1;
  std::pair<dev_t, ino_t> root_id_{};
  // Owned by the reader thread once it runs.
  bool root_away_ = false;
  std::unordered_map<int, std::string> dirs_;
  std::map<uint32_t, std::pair<std::string, std::chrono::steady_clock::time_point>> moved_from_;
  std::thread thread_;
};

Inotify::Inotify() = default;

Inotify::~Inotify() {
  std::lock_guard lock(mu_);
  trees_.clear();
}

base::Result<void> Inotify::Watch(const std::string& folder, bool recursive, const EventQueue& queue) {
  auto tree = std::make_unique<Tree>(folder, recursive, queue);
  QUORL_RETURN_IF_ERROR(tree->Start());
  std::lock_guard lock(mu_);
  trees_.emplace_back(queue, std::move(tree));
  return base::Ok();
}

void Inotify::Stop(const EventQueue& queue) {
  std::vector<std::unique_ptr<Tree>> stopped;
  {
    std::lock_guard lock(mu_);
    for (auto it = trees_.begin(); it != trees_.end();) {
      if (it->first == queue) {
        stopped.push_back(std::move(it->second));
        it = trees_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joined outside the lock, so other watches start and stop meanwhile.
  stopped.clear();
}

}  // namespace quorl::platform::watch
