#include "tools-media-importer/backend/internal/adapter/process/runner.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "base/format.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::tools_media_importer::backend::internal::adapter::process {

QUORL_DEFINE_ERROR(ErrOutputTooLarge, kResourceExhausted, "the program wrote more than the importer reads")

namespace {

using Clock = std::chrono::steady_clock;

// An eventfd that the waiting thread writes once when the child has ended.
class Event {
 public:
  Event() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Event() {
    if (fd_ >= 0) ::close(fd_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  int fd() const { return fd_; }
  void Set() const {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

base::Error SysError(std::string_view op, int err) {
  return base::Errorf("%s: %s", std::string(op), std::string(std::strerror(err)));
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

base::Error ExitError(const platform::ExitStatus& status) {
  if (status.signal != 0) return base::Errorf("ended by signal %d", status.signal);
  return base::Errorf("exit status %d", status.code);
}

}  // namespace

std::vector<std::string> Runner::Environ() const { return plugin::sdk::server::hostcall::GetChildEnvironment(); }

base::Result<std::string> LookPathIn(std::string_view name, std::string_view path_variable) {
  if (name.empty()) return base::Fail(base::NewError(base::ErrorCode::kNotFound, "no program named"));
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (path.front() == '/' && IsExecutableFile(path)) return path;
    return base::Fail(base::Errorf("%q: not an executable file by its full path", std::string(name)));
  }
  while (true) {
    size_t colon = path_variable.find(':');
    std::string_view dir = path_variable.substr(0, colon);
    // Only absolute folders: an empty entry or "." means the working folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + (dir.back() == '/' ? "" : "/") + std::string(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path_variable.remove_prefix(colon + 1);
  }
  return base::Fail(base::Errorf("%q: executable file not found in PATH", std::string(name)));
}

base::Result<std::string> Runner::LookPath(std::string_view name) const {
  const char* path = ::getenv("PATH");
  return LookPathIn(name, path ? path : "");
}

void Runner::ReportError(std::string_view what, const base::Error& err) const {
  std::string line = base::Sprintf("tools-media-importer: %s: %s\n", std::string(what), err.Message());
  (void)!::write(options_.report_fd, line.data(), line.size());  // nothing to do when it fails
}

base::Partial<ports::RunOutput> Runner::Run(const base::Context& ctx, const std::vector<std::string>& command,
                                            const std::optional<std::vector<std::string>>& env,
                                            const ports::OutputSink* sink,
                                            const std::vector<std::string>& args) const {
  base::Partial<ports::RunOutput> result;
  if (command.empty()) {
    result.Err = base::NewError(base::ErrorCode::kInvalidArgument, "no program to run");
    return result;
  }
  platform::SpawnOptions spawn;
  spawn.program = command.front();
  spawn.args.assign(command.begin() + 1, command.end());
  spawn.args.insert(spawn.args.end(), args.begin(), args.end());
  spawn.env = env ? *env : Environ();
  spawn.capture_stderr = true;
  auto spawned = platform::Spawn(spawn);
  if (!spawned) {
    result.Err = spawned.error();
    return result;
  }
  (void)spawned->stdin_writer.Close();  // the program gets no standard input: it reads the end at once
  std::shared_ptr<platform::Process> child = spawned->process;

  // The waiter ends the tree when the caller gives up and says when the
  // child is gone; the reading below runs until both streams end.
  auto ended = std::make_shared<Event>();
  if (ended->fd() < 0) {
    (void)child->Kill();
    (void)child->Wait(base::Context::Background());
    result.Err = SysError("eventfd", errno);
    return result;
  }
  base::Result<platform::ExitStatus> status;
  bool cancelled = false;
  std::thread waiter([&, ended] {
    auto waited = child->Wait(ctx);
    if (!waited) {
      cancelled = true;
      (void)child->Kill();  // already gone is fine
      waited = child->Wait(base::Context::Background());
    }
    status = std::move(waited);
    ended->Set();
  });

  std::string out;
  std::string err;
  base::Error stop;  // why reading ended early: too much output, or the sink failed
  bool out_open = true;
  bool err_open = true;
  std::optional<Clock::time_point> grace_end;
  char buffer[65536];
  auto stop_child = [&](base::Error why) {
    if (!stop) stop = std::move(why);
    (void)child->Kill();
    out_open = false;
    (void)spawned->stdout_reader.Close();
  };
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    int out_at = -1, err_at = -1, ended_at = -1;
    if (out_open) out_at = n, fds[n++] = {spawned->stdout_reader.fd(), POLLIN, 0};
    if (err_open) err_at = n, fds[n++] = {spawned->stderr_reader.fd(), POLLIN, 0};
    if (!grace_end) ended_at = n, fds[n++] = {ended->fd(), POLLIN, 0};
    int timeout = -1;
    if (grace_end) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*grace_end - Clock::now()).count();
      if (left <= 0) break;
      timeout = static_cast<int>(left);
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      stop_child(SysError("poll", errno));
      break;
    }
    if (ready == 0) continue;  // the grace check above ends the loop
    if (ended_at >= 0 && fds[ended_at].revents != 0) grace_end = Clock::now() + options_.grace;
    if (out_at >= 0 && fds[out_at].revents != 0) {
      auto got = spawned->stdout_reader.Read(buffer, sizeof buffer);
      if (!got || *got == 0) {
        out_open = false;
      } else if (sink != nullptr) {
        if (auto wrote = (*sink)(std::string_view(buffer, *got)); !wrote) stop_child(wrote.error());
      } else if (out.size() + *got > options_.max_stdout) {
        stop_child(base::Errorf("%w: more than %d bytes of output", ErrOutputTooLarge(),
                                static_cast<int64_t>(options_.max_stdout)));
      } else {
        out.append(buffer, *got);
      }
    }
    if (err_at >= 0 && fds[err_at].revents != 0) {
      auto got = spawned->stderr_reader.Read(buffer, sizeof buffer);
      if (!got || *got == 0) {
        err_open = false;
      } else {
        err.append(buffer, *got);
        // Only the tail is worth keeping: the last line words the failure.
        if (err.size() > 2 * options_.max_stderr) err.erase(0, err.size() - options_.max_stderr);
      }
    }
  }
  // Streams still held open by left-over children after the grace are let go.
  (void)spawned->stdout_reader.Close();
  (void)spawned->stderr_reader.Close();
  waiter.join();
  if (err.size() > options_.max_stderr) err.erase(0, err.size() - options_.max_stderr);

  result.Value.text = err.empty() ? out : err;
  result.Value.stdout_bytes = std::move(out);
  if (cancelled) {
    result.Err = ctx.Err();
  } else if (stop) {
    result.Err = stop;
  } else if (!status) {
    result.Err = status.error();
  } else if (status->code != 0 || status->signal != 0) {
    result.Err = ExitError(*status);
  }
  return result;
}

}  // namespace quorl::tools_media_importer::backend::internal::adapter::process
