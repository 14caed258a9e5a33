#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/syserror.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace quorl::platform {

std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace {

// Called through syscall: the C library's wrappers are not in every build.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  bool zombie = false;
};

// The state and parent from /proc/PID/stat; nullopt once the process is gone.
std::optional<ProcEntry> ReadStat(pid_t pid) {
  const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold anything, ")" included.
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return std::nullopt;
  ProcEntry entry;
  entry.pid = pid;
  entry.zombie = text[close + 2] == 'Z' || text[close + 2] == 'X';
  char* end = nullptr;
  entry.ppid = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, &end, 10));
  entry.pgid = static_cast<pid_t>(std::strtol(end, nullptr, 10));
  return entry;
}

std::vector<ProcEntry> ListProcesses() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto entry = ReadStat(static_cast<pid_t>(pid))) out.push_back(*entry);
  }
  ::closedir(dir);
  return out;
}

// The children spawned here and not reaped yet. Reaping one of them and
// reading this process's children lists both hold the lock: the kernel lists
// a process's children one entry per step, and a child removed before the
// step that has been reached makes the listing skip the entry after it.
struct LiveSpawns {
  std::mutex mu;
  std::set<pid_t> pids;
};

LiveSpawns& Spawns() {
  static auto* spawns = new LiveSpawns;  // never destroyed: reaps may run while the process exits
  return *spawns;
}

// Whether every child of this process is a spawn of ours not yet reaped; the
// spawns' lock is held. A child that has ended handed whatever it left
// running to us, the subreaper, before it could be waited for, so then it
// left nothing. Each thread keeps its own list; a thread that ends hands its
// children to the first live one, the main thread, where orphans arrive too,
// so the main thread's list is read last and none moves past the reading.
// Unsure (no such lists, or one cannot be read) counts as no.
bool OnlySpawnsBelowLocked(const std::set<pid_t>& spawns) {
  const pid_t self = ::getpid();
  static const bool has_lists = ::access(("/proc/self/task/" + std::to_string(self) + "/children").c_str(), R_OK) == 0;
  if (!has_lists) return false;
  std::vector<pid_t> threads;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return false;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    if (tid > 0 && *end == '\0' && tid != self) threads.push_back(static_cast<pid_t>(tid));
  }
  ::closedir(dir);
  threads.push_back(self);
  for (const pid_t tid : threads) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/children";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (tid == self) return false;
      continue;  // the thread ended; its children are on the main thread's list
    }
    std::string list;
    char buffer[4096];
    bool failed = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      list.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (failed && tid == self) return false;
    const char* at = list.c_str();
    for (;;) {
      char* end = nullptr;
      const long pid = std::strtol(at, &end, 10);
      if (end == at) break;
      at = end;
      if (!spawns.contains(static_cast<pid_t>(pid))) return false;
    }
  }
  return true;
}

// Whether the process's environment holds the entry exactly; unknown while
// it cannot be read, as in the middle of an exec.
enum class Marked { kYes, kNo, kUnknown };

// Where the process's environment lies in its memory (the env_start and
// env_end fields of /proc/PID/stat); both 0 while an exec sets up the new
// program, and for a process that is gone.
std::pair<unsigned long, unsigned long> EnvironmentBounds(pid_t pid) {
  const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return {0, 0};
  const char* at = text.c_str() + close + 1;
  // env_start is the 50th field; the state after ")" is the 3rd.
  for (int field = 3; field < 50; ++field) {
    at = std::strchr(at + 1, ' ');
    if (at == nullptr) return {0, 0};
  }
  char* end = nullptr;
  const unsigned long start = std::strtoul(at, &end, 10);
  return {start, std::strtoul(end, nullptr, 10)};
}

Marked HasEnvironmentEntry(pid_t pid, std::string_view entry) {
  std::string all = ReadProcFile("/proc/" + std::to_string(pid) + "/environ");
  if (all.empty()) {
    const auto [start, end] = EnvironmentBounds(pid);
    if (end == 0) return Marked::kUnknown;
    if (start == end) return Marked::kNo;  // started with no environment at all
    all = ReadProcFile("/proc/" + std::to_string(pid) + "/environ");  // the exec has just finished
    if (all.empty()) return Marked::kUnknown;
  }
  std::string_view rest = all;
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    if (rest.substr(0, end) == entry) return Marked::kYes;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Marked::kNo;
}

}  // namespace

QUORL_DEFINE_ERROR(ErrProcessDone, kFailedPrecondition, "process already finished")

Process::~Process() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool Process::Reaped() const {
  std::lock_guard lock(mu_);
  return status_.has_value();
}

base::Result<void> Process::Signal(int sig) {
  std::lock_guard lock(mu_);
  // Once reaped, the id and the group may belong to someone else.
  if (status_) return base::Fail(ErrProcessDone());
  if (PidfdSendSignal(pidfd_, sig) != 0) {
    const int err = errno;
    if (err != ESRCH) return base::Fail(MakeSysError("signal", std::to_string(pid_), err));
  }
  // The child leads its group, and the group lives as long as the unreaped
  // leader does, so the id cannot name another group yet.
  if (::killpg(pid_, sig) != 0 && errno != ESRCH) {
    return base::Fail(MakeSysError("signal group", std::to_string(pid_), errno));
  }
  if (sig == SIGKILL) EndDescendants(false);
  return base::Ok();
}

void Process::EndDescendants(bool exited) {
  if (exited) {
    // Nearly every run leaves nothing, and looking through every process
    // on the machine costs more than running a short program.
    auto& spawns = Spawns();
    std::lock_guard lock(spawns.mu);
    if (OnlySpawnsBelowLocked(spawns.pids)) return;
  }
  const pid_t self = ::getpid();
  std::set<pid_t> seen;
  std::vector<int> ended;  // pidfds of the processes killed, to reap them
  // Looked for again after each kill: one may have started another between
  // the look and the kill. Each pass kills all it finds, so few are needed.
  // An orphan whose mark cannot be read yet is looked at again a little
  // later, a few times.
  int unsure_left = 20;
  for (int pass = 0; pass < 8 + 20; ++pass) {
    const auto all = ListProcesses();
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, pid_t> parents;
    for (const auto& p : all) {
      children.emplace(p.ppid, p.pid);
      parents.emplace(p.pid, p.ppid);
    }
    // The child's own tree, and the orphans of it that came to us: our
    // children (not the child itself) in its group or carrying its mark (a
    // zombie's environment cannot be read; it is only reaped).
    std::vector<pid_t> roots{pid_};
    std::vector<pid_t> found;
    bool unsure = false;
    for (const auto& p : all) {
      if (p.ppid != self || p.pid == pid_) continue;
      bool ours = p.pgid == pid_;
      if (!ours && !lineage_.empty() && !p.zombie) {
        const Marked marked = HasEnvironmentEntry(p.pid, lineage_);
        ours = marked == Marked::kYes;
        if (marked == Marked::kUnknown && !seen.contains(p.pid)) unsure = true;
      }
      if (ours) {
        roots.push_back(p.pid);
        found.push_back(p.pid);
      }
    }
    while (!roots.empty()) {
      const pid_t at = roots.back();
      roots.pop_back();
      for (auto [it, end] = children.equal_range(at); it != end; ++it) {
        found.push_back(it->second);
        roots.push_back(it->second);
      }
    }
    bool again = false;
    for (const pid_t victim : found) {
      if (seen.contains(victim)) continue;
      const int fd = PidfdOpen(victim);
      if (fd < 0) continue;  // gone already
      // Looked at again through the descriptor: the id may have been reused
      // since the listing, or its parent ended and it came to us.
      auto now = ReadStat(victim);
      if (now && now->zombie) {
        seen.insert(victim);
        ended.push_back(fd);
      } else if (now && now->ppid == parents[victim] && PidfdSendSignal(fd, SIGKILL) == 0) {
        seen.insert(victim);
        ended.push_back(fd);
        again = true;
      } else {
        ::close(fd);
        again = true;
      }
    }
    if (!again && (!unsure || unsure_left == 0)) break;
    if (!again) {
      --unsure_left;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Those that came to us are reaped: nobody else waits for them.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const int fd : ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    siginfo_t info{};
    (void)::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
    ::close(fd);
  }
}

base::Result<void> Process::Kill() { return Signal(SIGKILL); }

base::Result<ExitStatus> Process::ReapLocked() {
  if (status_) return *status_;
  siginfo_t info{};
  // Look without reaping: the group stays ours until the leader is reaped.
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED | WNOWAIT) != 0) {
    return base::Fail(MakeSysError("wait", std::to_string(pid_), errno));
  }
  // What is left is looked for first: a helper killed through its group
  // while it leaves the group could no longer be told apart, and would stay
  // a zombie nobody reaps. The group kill then takes any the look missed.
  EndDescendants(true);
  (void)::killpg(pid_, SIGKILL);  // helpers left in the group; none left is fine
  siginfo_t reaped{};
  {
    auto& spawns = Spawns();
    std::lock_guard lock(spawns.mu);
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &reaped, WEXITED) != 0) {
      return base::Fail(MakeSysError("wait", std::to_string(pid_), errno));
    }
    spawns.pids.erase(pid_);
  }
  ExitStatus status;
  if (reaped.si_code == CLD_EXITED) {
    status.code = reaped.si_status;
  } else {
    status.signal = reaped.si_status;
  }
  status_ = status;
  return status;
}

base::Result<ExitStatus> Process::Wait(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (status_) return *status_;
  }
  // The cancel callback may still be writing to the wake descriptor on
  // another thread after its registration stops (a stop does not wait for a
  // callback under way), so the descriptor belongs to both and is closed by
  // whichever lets go last: never while written to, never a number reused.
  class WakeFd {
   public:
    explicit WakeFd(int fd) : fd(fd) {}
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd() { ::close(fd); }
    const int fd;
  };
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return base::Fail(MakeSysError("eventfd", "", errno));
  const auto wake = std::make_shared<const WakeFd>(fd);
  base::DoneRegistration registration = ctx.OnDone([wake] {
    const uint64_t one = 1;
    (void)!::write(wake->fd, &one, sizeof one);
  });
  pollfd fds[2] = {{pidfd_, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(MakeSysError("poll", std::to_string(pid_), errno));
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) return base::Fail(ctx.Err());
  }
  registration.Stop();
  std::lock_guard lock(mu_);
  return ReapLocked();
}

std::vector<std::string> FoldEnvironment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::map<std::string, size_t, std::less<>> at;
  for (const auto& entry : env) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (auto it = at.find(name); it != at.end()) {
      out[it->second] = entry;
    } else {
      at.emplace(std::move(name), out.size());
      out.push_back(entry);
    }
  }
  return out;
}

namespace {

struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

void PrepareForChildren() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    // Orphans below our children come to us, where their ends can reach them.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  });
}

}  // namespace

base::Result<Spawned> Spawn(const SpawnOptions& options) {
  PrepareForChildren();
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return base::Fail(MakeSysError("pipe", "stdin", errno));
  File inRead(in[0], "stdin"), inWrite(in[1], "stdin");
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return base::Fail(MakeSysError("pipe", "stdout", errno));
  File outRead(out[0], "stdout"), outWrite(out[1], "stdout");
  File errRead, errWrite;
  if (options.capture_stderr) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return base::Fail(MakeSysError("pipe", "stderr", errno));
    errRead = File(err[0], "stderr");
    errWrite = File(err[1], "stderr");
  }

  SpawnAttributes sa;
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&sa.attr, &all);
  posix_spawnattr_setsigmask(&sa.attr, &none);
  posix_spawnattr_setpgroup(&sa.attr, 0);
  posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // dup2 clears close-on-exec on the copies; the originals close at exec.
  posix_spawn_file_actions_adddup2(&sa.actions, inRead.fd(), 0);
  posix_spawn_file_actions_adddup2(&sa.actions, outWrite.fd(), 1);
  if (options.capture_stderr) {
    posix_spawn_file_actions_adddup2(&sa.actions, errWrite.fd(), 2);
  } else {
    posix_spawn_file_actions_addopen(&sa.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!options.dir.empty()) posix_spawn_file_actions_addchdir_np(&sa.actions, options.dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&sa.actions, 3);

  std::vector<std::string> env = FoldEnvironment(options.env);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, options.program.c_str(), &sa.actions, &sa.attr, argv.data(), envp.data());
  if (rc != 0) return base::Fail(MakeSysError("spawn", options.program, rc));
  const int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    const int err = errno;
    // Without a pidfd the child can only be reached by its id, which is
    // still ours: it is not reaped yet.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return base::Fail(MakeSysError("pidfd_open", options.program, err));
  }
  {
    auto& spawns = Spawns();
    std::lock_guard lock(spawns.mu);
    spawns.pids.insert(pid);
  }
  Spawned spawned;
  spawned.process = std::make_shared<Process>(pid, pidfd, options.lineage);
  spawned.stdin_writer = std::move(inWrite);
  spawned.stdout_reader = std::move(outRead);
  spawned.stderr_reader = std::move(errRead);
  return spawned;
}

base::Result<void> SetCPULimit(pid_t pid, uint64_t seconds) {
  if (seconds == 0) return base::Ok();
  const rlimit limit{static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds)};
  if (::prlimit(pid, RLIMIT_CPU, &limit, nullptr) != 0) {
    return base::Fail(MakeSysError("prlimit", std::to_string(pid), errno));
  }
  return base::Ok();
}

base::Result<void> SetNice(pid_t pid, int nice) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) != 0) {
    return base::Fail(MakeSysError("setpriority", std::to_string(pid), errno));
  }
  return base::Ok();
}

base::Result<int> GetNice(pid_t pid) {
  errno = 0;
  const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  if (value == -1 && errno != 0) return base::Fail(MakeSysError("getpriority", std::to_string(pid), errno));
  return value;
}

}  // namespace quorl::platform
