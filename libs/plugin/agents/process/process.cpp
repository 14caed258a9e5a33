/*
 * Starts a program and serves its three pipes until it ends or its context does. A reaper thread
 * waits for the exit, a copier keeps the tail of standard error, and a feeder, if there is text to
 * feed, writes standard input; the caller reads standard output itself. The threads report through
 * flags under one mutex and condition variable. Blocked pipe work is broken off by two eventfds,
 * so that a descendant holding a pipe open cannot stall Wait or the destructor.
 */
#include "plugin/agents/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <thread>

#include "base/format.h"
#include "base/random.h"
#include "platform/process.h"
#include "platform/syserror.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugin::agents::process {

void TailBuffer::Write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  // A chunk that fills the limit alone replaces everything: with limit 4, "ab" and then "cdef"
  // leave "cdef".
  if (bytes.size() >= limit_) {
    data_.assign(bytes.substr(bytes.size() - limit_));
    return;
  }
  data_.append(bytes);
  // The oldest bytes go first: with limit 8, six held bytes and five new ones make 11, so three
  // are erased.
  if (data_.size() > limit_) data_.erase(0, data_.size() - limit_);
}

std::string TailBuffer::String() const {
  std::lock_guard lock(mu_);
  return data_;
}

std::string ExitError::Message() const {
  if (Signal != 0) {
    if (Signal == SIGKILL) return "signal: killed";
    return base::Sprintf("signal: %s", ::strsignal(Signal));
  }
  return base::Sprintf("exit status %d", Code);
}

namespace {

// An eventfd that, once raised, wakes every poll that includes it.
class Wake {
 public:
  Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wake() {
    if (fd_ >= 0) ::close(fd_);
  }
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Nothing ever reads the counter back, so the descriptor stays readable and one raise also stops
  // every later wait.
  void Raise() {
    const uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

// Waits until fd is ready for events or wake is raised; false when woken,
// or when the poll itself fails.
bool WaitReady(int fd, short events, const Wake& wake) {
  pollfd fds[2] = {{fd, events, 0}, {wake.fd(), POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // The wake wins even when fd is ready too. An error or hang-up on fd itself counts as ready,
    // and the caller's next read or write reports it.
    if (fds[1].revents != 0) return false;
    return true;
  }
}

void SetNonBlocking(int fd) { (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

class Pipe final : public base::Reader {
 public:
  Pipe(platform::File file, Wake& wake) : file_(std::move(file)), wake_(wake) { SetNonBlocking(file_.fd()); }
  base::Result<size_t> Read(char* buffer, size_t max) override {
    for (;;) {
      if (!file_.IsOpen()) return size_t{0};
      // Reading comes before waiting, so bytes already in the pipe are still delivered after the
      // wake was raised; only an empty pipe then reads as the end.
      const ssize_t n = ::read(file_.fd(), buffer, max);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return base::Fail(platform::MakeSysError("read", file_.name(), errno));
      if (!WaitReady(file_.fd(), POLLIN, wake_)) return size_t{0};
    }
  }

 private:
  platform::File file_;
  Wake& wake_;
};

class Started final : public Child {
 public:
  Started(platform::Spawned spawned, Command command)
      : process_(std::move(spawned.process)),
        input_(std::move(spawned.stdin_writer)),
        output_(std::move(spawned.stdout_reader), output_wake_),
        tail_(command.tail),
        wait_delay_(command.wait_delay) {
    // Built on the background context, not the run's: a cancelled run must still be reaped, and
    // only the destructor ends this wait.
    auto [reap_ctx, stop_reap] = base::WithCancel(base::Context::Background());
    stop_reap_ = stop_reap;
    reaper_ = std::thread([this, reap_ctx] { Reap(reap_ctx); });
    if (spawned.stderr_reader.IsOpen()) {
      copier_ = std::thread([this, file = std::move(spawned.stderr_reader)]() mutable { CopyStderr(std::move(file)); });
    } else {
      // Wait needs copied_, and with no copier thread nothing else would set it.
      copied_ = true;
    }
    if (!command.keep_input_open && command.input.empty()) {
      (void)CloseInput();  // nothing to feed: no thread for it
    } else if (!command.keep_input_open) {
      // A thread of its own, because a program may fill its output pipe before it reads all its
      // input. Writing here would then block the very caller who has to read that output.
      feeder_ = std::thread([this, text = std::move(command.input)] { Feed(text); });
    } else {
      SetNonBlocking(input_.fd());
    }
  }

  // The order matters. The context's callback is shut out first, then the program is killed, then
  // closing_ and both wakes release whatever still waits, and only then are the threads joined. A
  // join before the wakes could hang on a pipe that a descendant keeps open.
  ~Started() override {
    watch_.Stop();
    {
      // A cancellation under way on another thread finishes first.
      std::lock_guard lock(gate_->mu);
      gate_->self = nullptr;
    }
    (void)Kill();
    {
      std::lock_guard lock(mu_);
      closing_ = true;
    }
    cv_.notify_all();
    pipes_wake_.Raise();
    output_wake_.Raise();
    stop_reap_();
    if (feeder_.joinable()) feeder_.join();
    if (copier_.joinable()) copier_.join();
    if (reaper_.joinable()) reaper_.join();
  }

  void Watch(const base::Context& ctx) {
    // Set before registering, so the callback finds it however early it runs.
    gate_->self = this;
    // The callback holds the gate and not this object, so one that runs after the destructor finds
    // a null self and returns.
    watch_ = ctx.OnDone([gate = gate_] {
      std::lock_guard lock(gate->mu);
      if (gate->self == nullptr) return;
      (void)gate->self->Kill();
      gate->self->MarkCancelled();
    });
  }

  base::Reader& Output() override { return output_; }
  void CloseOutput() override { output_wake_.Raise(); }

  base::Result<void> Send(std::string_view bytes) override {
    // Held for the whole message, so that messages from two threads cannot mix when a write takes
    // only part of the bytes. CloseInput waits for the same lock.
    std::lock_guard lock(input_mu_);
    if (!input_.IsOpen()) return base::Fail(base::NewError("the input of the program is closed"));
    while (!bytes.empty()) {
      const ssize_t n = ::write(input_.fd(), bytes.data(), bytes.size());
      if (n >= 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return base::Fail(platform::MakeSysError("write", "stdin", errno));
      // The pipe is full: wait for room, or give up when pipes_wake_ is raised.
      if (!WaitReady(input_.fd(), POLLOUT, pipes_wake_)) {
        return base::Fail(base::NewError("the program ended before reading its input"));
      }
    }
    return base::Ok();
  }

  base::Result<void> CloseInput() override {
    std::lock_guard lock(input_mu_);
    if (!input_.IsOpen()) return base::Ok();
    return input_.Close();
  }

  std::string Stderr() const override { return tail_.String(); }

  void AwaitStderr(std::chrono::nanoseconds max) override {
    std::unique_lock lock(mu_);
    // Running out of time is not reported; the tail may then be incomplete.
    cv_.wait_for(lock, max, [&] { return copied_; });
  }

  base::Result<void> Wait() override {
    std::unique_lock lock(mu_);
    // Both are needed, so that Stderr is settled once Wait returns. Delay keeps this finite by
    // waking a copier that is still waiting after the program's end.
    cv_.wait(lock, [&] { return reaped_ && copied_; });
    return result_;
  }

  base::Result<void> Kill() override {
    // After reaping, the system may give the pid to another process. IsStopped takes this error as
    // an ordinary end.
    if (process_->Reaped()) return base::Fail(platform::ErrProcessDone());
    return process_->Kill();
  }

  int Pid() const override { return process_->Pid(); }

 private:
  // The reaper keeps the wait delay's clock too once the program has ended:
  // one thread fewer per run.
  void Reap(const base::Context& ctx) {
    auto status = process_->Wait(ctx);
    base::Result<void> result;
    if (!status) {
      result = base::Fail(status.error());
    } else if (status->code != 0 || status->signal != 0) {
      result = base::Fail(base::MakeError<ExitError>(status->code, status->signal));
    }
    {
      std::lock_guard lock(mu_);
      reaped_ = true;
      result_ = std::move(result);
    }
    cv_.notify_all();
    // Called only after the result is published, so nobody in Wait is held up by the delay itself.
    Delay();
  }

  void MarkCancelled() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }

  // The wait delay: from the program's end (which a cancellation's kill
  // brings at once), standard error gets wait_delay more before it is given
  // up; after a cancellation the output is given up too (a descendant that
  // escaped the kill may hold the pipes open).
  void Delay() {
    std::unique_lock lock(mu_);
    // With a delay of 2 s and an exit at 0 s, standard error is given up at 2 s. A cancellation at
    // 1 s does not shorten this wait, so the output is given up at 4 s; one at 10 s gives it up at
    // 12 s.
    if (!cv_.wait_for(lock, wait_delay_, [&] { return closing_; })) {
      if (!copied_) pipes_wake_.Raise();
    }
    // Without a cancellation the thread rests here until the destructor, and the output stays
    // readable for as long as the caller likes.
    cv_.wait(lock, [&] { return cancelled_ || closing_; });
    if (closing_) return;
    if (!cv_.wait_for(lock, wait_delay_, [&] { return closing_; })) {
      pipes_wake_.Raise();
      output_wake_.Raise();
    }
  }

  void CopyStderr(platform::File file) {
    SetNonBlocking(file.fd());
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
      if (n > 0) {
        tail_.Write(std::string_view(buffer, static_cast<size_t>(n)));
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) break;
      if (!WaitReady(file.fd(), POLLIN, pipes_wake_)) break;
    }
    {
      std::lock_guard lock(mu_);
      // Set however the loop ended, by end of file, an error or the wake, since Wait depends on
      // it.
      copied_ = true;
    }
    cv_.notify_all();
  }

  void Feed(const std::string& text) {
    if (!text.empty()) {
      // Non-blocking, so that a write to a full pipe turns into a wait that pipes_wake_ can end.
      SetNonBlocking(input_.fd());
      (void)Send(text);
    }
    (void)CloseInput();
  }

  std::shared_ptr<platform::Process> process_;
  std::mutex input_mu_;
  platform::File input_;
  // Two wakes, so that standard input and error can be given up while the caller still reads the
  // output. Both stand before output_, which keeps a reference to the first.
  Wake output_wake_;
  Wake pipes_wake_;
  Pipe output_;
  TailBuffer tail_;
  const std::chrono::nanoseconds wait_delay_;
  base::CancelFunc stop_reap_;
  // What the context's end may reach: a stopped registration does not wait
  // for a callback already running, so the callback goes through the gate.
  struct Gate {
    std::mutex mu;
    Started* self = nullptr;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  base::DoneRegistration watch_;
  std::thread reaper_, copier_, feeder_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool reaped_ = false;
  bool copied_ = false;
  bool cancelled_ = false;
  bool closing_ = false;
  base::Result<void> result_;
};

}  // namespace

base::Result<std::unique_ptr<Child>> Start(const base::Context& ctx, Command command) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  // Marks the run's descendants, so that one that left the process group
  // and lost its parent is still found and killed with the tree.
  QUORL_ASSIGN_OR_RETURN(std::string mark, base::SecureRandomHex(8));
  platform::SpawnOptions options;
  options.program = command.program;
  options.args = command.args;
  options.env = command.env;
  // The plugin's host token is its own: with it a program could call the
  // host as the plugin, so it is taken out whatever environment came.
  const std::string token = std::string(sdk::server::hostcall::kTokenVar) + "=";
  // The "=" is part of the match, so a variable whose name merely begins with the token's name
  // stays.
  std::erase_if(options.env, [&token](const std::string& entry) { return entry.starts_with(token); });
  options.lineage = "QUORL_AGENT_RUN=" + mark;
  options.env.push_back(options.lineage);
  options.dir = command.dir;
  options.capture_stderr = command.keep_stderr;
  QUORL_ASSIGN_OR_RETURN(platform::Spawned spawned, platform::Spawn(options));
  // The options hold copies of what the spawn needed, so the command can be moved now; the child
  // still takes its input, tail size and delay from it.
  auto child = std::make_unique<Started>(std::move(spawned), std::move(command));
  child->Watch(ctx);
  return std::unique_ptr<Child>(std::move(child));
}

base::Result<void> WaitForExit(Child& child, const std::function<void()>& stop, std::chrono::nanoseconds grace) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    base::Result<void> result;
  };
  auto shared = std::make_shared<Shared>();
  // Child::Wait has no time limit, so it runs on a thread while this one watches the clock.
  // Capturing child by reference works because the thread is joined before the function returns.
  std::thread waiter([&child, shared] {
    auto result = child.Wait();
    std::lock_guard lock(shared->mu);
    shared->done = true;
    shared->result = std::move(result);
    shared->cv.notify_all();
  });
  {
    std::unique_lock lock(shared->mu);
    if (!shared->cv.wait_for(lock, grace, [&] { return shared->done; })) {
      // Released before stop runs, so that the waiter can store its result meanwhile.
      lock.unlock();
      if (stop) stop();
    }
  }
  // Also reached after a stop, so the function returns only once Wait has. With an empty stop it
  // waits on for as long as the child runs.
  waiter.join();
  return shared->result;
}

bool IsStopped(const base::Error& err) {
  if (!err) return true;
  // Any exit status counts, even one the program chose itself: a caller that cares about failure
  // codes must look for ExitError first.
  if (base::As<ExitError>(err) != nullptr) return true;
  if (base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded())) return true;
  if (base::Is(err, platform::ErrProcessDone())) return true;
  return platform::ErrnoOf(err) == ESRCH;
}

}  // namespace quorl::plugin::agents::process
