/*
 * Runs app::Run on its own thread with a shell that serves the window's page handler on loopback.
 * Start waits on the shared State until the shell's loop reports that it serves or the thread
 * reports its end. End sets should_quit, which lets the loop return and the shutdown follow, and
 * then joins the thread. The thread, the shell and RunningProgram share ownership of State, so it
 * lasts as long as any of them uses it.
 */
#include "desktop/app/testing/program.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "desktop/app/run.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::desktop::app::testing {

namespace connect = shared::protocol::connect;
using Installation = core::kernel::adapter::window::installation::Installation;

// What the program's thread and the test share, under mu.
struct RunningProgram::State {
  std::mutex mu;
  // Serves both directions: Start waits on it for the program, and the shell's loop waits on it
  // for the request to quit.
  std::condition_variable changed;
  std::string base_url;
  // Borrowed from the editor, and not null only while is_serving is true; both change under one
  // hold of mu.
  Installation* window = nullptr;
  bool is_serving = false;
  bool should_quit = false;
  bool has_ended = false;
  base::Error failure;
  // Written by the program's thread only, read once it ended.
  std::ostringstream out;
  std::ostringstream err;
};

namespace {

// The window shell without a window: the page handler served on loopback
// from the start of the loop until the program is asked to end.
class ServingShell final : public Shell {
 public:
  explicit ServingShell(std::shared_ptr<RunningProgram::State> state) : state_(std::move(state)) {}

  void MakeFrame() override {}
  void MakeWindowTracker() override {}
  base::Result<void> MakeApplication(const host::Config&, Editor& editor, internal::shutdown::Sequence&,
                                     FlushGuard&) override {
    window_ = editor.WindowInstallation();
    if (window_ == nullptr) return base::Fail(base::NewError("the editor has no window"));
    // The server starts here, but its address is published only when the loop runs, so Start does
    // not return before the remaining steps of the start are done.
    QUORL_ASSIGN_OR_RETURN(server_, connect::LoopbackServer::Start(window_->NewHandler(editor.Interface())));
    return base::Ok();
  }
  void SetApplicationMenu() override {}
  base::Result<void> MakeMainWindow() override { return base::Ok(); }
  void ConnectWindow() override {}
  void WatchClosing() override {}
  base::Result<void> Run() override {
    std::unique_lock lock(state_->mu);
    state_->base_url = server_->BaseUrl();
    state_->window = window_;
    state_->is_serving = true;
    state_->changed.notify_all();
    // The condition is tested before sleeping, so a request to quit made before the loop began
    // ends it at once. mu is free during the wait.
    state_->changed.wait(lock, [this] { return state_->should_quit; });
    state_->is_serving = false;
    state_->window = nullptr;
    // Closing the server does not use the state, so other threads can take mu in the meantime.
    lock.unlock();
    // As with the real shell, nothing reaches the window once its loop ended.
    server_->Close();
    server_.reset();
    return base::Ok();
  }

 private:
  std::shared_ptr<RunningProgram::State> state_;
  Installation* window_ = nullptr;
  std::unique_ptr<connect::LoopbackServer> server_;
};

}  // namespace

internal::platform::Sources MachineIn(const std::filesystem::path& root) {
  return internal::platform::Sources{
      .os = "linux",
      .getenv =
          [](std::string_view name) {
            // A string_view need not end in a null character, which std::getenv requires, hence
            // the copy. An unset variable gives a null pointer, from which no std::string may be
            // built.
            const char* value = std::getenv(std::string(name).c_str());
            return std::string(value != nullptr ? value : "");
          },
      .home = [home = (root / "home").string()]() -> base::Result<std::string> { return home; },
      .working_dir = [dir = root.string()]() -> base::Result<std::string> { return dir; },
      .executable = []() -> base::Result<std::string> { return base::Fail(base::NewError("no program file")); },
  };
}

base::Result<std::unique_ptr<RunningProgram>> RunningProgram::Start(Config config) {
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<RunningProgram> program(new RunningProgram());
  program->state_ = std::make_shared<State>();
  std::shared_ptr<State> state = program->state_;

  Bindings b;
  b.shell = std::make_unique<ServingShell>(state);
  // The streams live in State, and the thread's own share of it keeps them alive until Run has
  // returned.
  b.out = &state->out;
  b.err = &state->err;
  // The machine's memory is the test's to share: no limit is set.
  b.set_memory_limit = [](int64_t) { return kNoMemoryLimit; };
  b.getenv = [](std::string_view) { return std::string(); };
  b.sources = std::move(config.sources);
  // The lambda is mutable because its body moves b on into Run; Bindings holds unique_ptr members
  // and cannot be copied.
  program->thread_ = std::thread([state, options = std::move(config.options), b = std::move(b)]() mutable {
    auto ran = app::Run(options, std::move(b));
    // Taken only after Run has returned, as the shell's loop needs mu itself. The failure and
    // has_ended change under one lock, so Start never sees the end without its cause.
    std::lock_guard lock(state->mu);
    if (!ran) state->failure = ran.error();
    state->has_ended = true;
    state->changed.notify_all();
  });

  std::unique_lock lock(state->mu);
  state->changed.wait_for(lock, config.start_limit, [&] { return state->is_serving || state->has_ended; });
  // Neither flag is set when the limit ran out, which gives the timeout message; has_ended alone
  // means the start failed or returned early.
  if (!state->is_serving) {
    base::Error why = state->has_ended ? state->failure : base::NewError("the program did not start in time");
    if (!why) why = base::NewError("the program ended before its window served");
    // End locks mu again and joins a thread that needs it to finish, so keeping the lock here
    // would deadlock.
    lock.unlock();
    (void)program->End();
    return base::Fail(base::Errorf("start the program: %w", why));
  }
  // Copied out of the state so that BaseUrl and Window need no lock.
  program->base_url_ = state->base_url;
  program->window_ = state->window;
  return program;
}

// Destroying a std::thread that is still joinable terminates the process, so the program is ended
// and joined first.
RunningProgram::~RunningProgram() { (void)End(); }

base::Result<void> RunningProgram::End() {
  if (ended_) return *ended_;
  {
    // The block frees mu before the join; the loop must take it again to wake, and the thread
    // takes it once more to report its end.
    std::lock_guard lock(state_->mu);
    state_->should_quit = true;
    state_->changed.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  window_ = nullptr;
  std::lock_guard lock(state_->mu);
  // Read after the join, so it holds the final result of Run, including a failure during shutdown.
  ended_ = state_->failure ? base::Result<void>(base::Fail(state_->failure)) : base::Result<void>(base::Ok());
  return *ended_;
}

std::string RunningProgram::Output() const {
  std::lock_guard lock(state_->mu);
  return state_->out.str();
}

std::string RunningProgram::Errors() const {
  std::lock_guard lock(state_->mu);
  return state_->err.str();
}

}  // namespace quorl::desktop::app::testing
