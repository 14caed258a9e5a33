// The shape every command-style agent runner shares (Claude Code, Codex,
// Antigravity): a task finds the program, is counted as a run that Close
// cancels and waits for, lists the host's tools within 10 s, lends them on
// a per-task loopback endpoint, runs the program through the adapter's own
// steps and ends with a TaskDone or a connection failure; an answer runs
// the program without tools and gives the text it wrote. What differs per
// program (its command, its output format, its retries) are the steps.
//
// Every frame a task sends passes a guard that blanks the endpoint's token
// wherever the program or the adapter may have echoed it, so the secret
// never reaches the host's frames or the user's screen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "plugin/agents/process/process.h"
#include "plugin/agents/runs/runs.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugin::agents::runner {

namespace connection = sdk::connection;
namespace acppb = ::quorl::acp;

// How long the host's tool listing may take.
inline constexpr std::chrono::seconds kListLimit{10};

// The failures toward the host: a stop failure "unavailable", a try-next
// failure without delay, and what a run's error becomes (the caller's own
// end, a connection failure as it is, anything else "unavailable").
base::Error Unavailable();
base::Error TryNext();
base::Error ReadFailure(const base::Context& caller, const base::Error& err);
// A connection option of the call, empty when missing.
std::string CallOption(const connection::Call& call, std::string_view key);

// The text with every occurrence of secret (not empty) written as the
// SDK's mask of a secret, "[secret]".
std::string Mask(std::string text, std::string_view secret);
// The frame with every occurrence of secret in its texts masked; the frame
// as it is when secret is empty or not in it.
acppb::TaskFrame Redact(const acppb::TaskFrame& frame, std::string_view secret);
// A sender that masks secret in every frame before emit (which must outlive
// it) sends it; emit itself when secret is empty.
sdk::contracts::acp::Emit MaskingEmit(const sdk::contracts::acp::Emit& emit, std::string secret);

// A started agent program as a runner reads it.
class Process {
 public:
  virtual ~Process() = default;
  virtual base::Reader& Output() = 0;
  // Gives up the output: a read under way ends.
  virtual void CloseOutput() = 0;
  // The kept tail of standard error.
  virtual std::string Stderr() const = 0;
  // The end of the program: an error for a failed exit.
  virtual base::Result<void> Wait() = 0;
};

// The credentials of an environment ("NAME=value" entries): the values of
// variables named like a token, key, secret, password or credential, of 8
// bytes or more (shorter ones would hide ordinary words).
std::vector<std::string> CredentialValues(const std::vector<std::string>& env);

// A child of the agents' process library as a Process, its error output
// with every one of secrets masked (a program that prints its environment
// must not carry a credential into a message), the end of one cut off at
// the start of the kept tail included.
std::unique_ptr<Process> FromChild(std::unique_ptr<process::Child> child, std::vector<std::string> secrets = {});

// A folder shared by the runs, made at first need and removed at Close.
class TempDirs {
 public:
  virtual ~TempDirs() = default;
  virtual base::Result<std::string> Create() = 0;
  // The folder with all it holds; one already gone is no error.
  virtual base::Result<void> Remove(std::string_view dir) = 0;
};

// New owner-only folders in the temporary folder (or in root), named by a
// pattern with one "*" for the random part ("quorl-codex-tasks-*").
class Folders final : public TempDirs {
 public:
  explicit Folders(std::string pattern, std::string root = "")
      : pattern_(std::move(pattern)), root_(std::move(root)) {}
  base::Result<std::string> Create() override;
  base::Result<void> Remove(std::string_view dir) override;

 private:
  std::string pattern_;
  std::string root_;
};

// What a task's steps are given.
struct Task {
  const base::Context& ctx;  // the run's: ends with the caller's or at Close
  const connection::Call& call;
  const acppb::TaskRequest& request;
  const std::string& program;
  const std::vector<sdk::tools::ToolInfo>& tools;  // the host's listing
  sdk::mcpendpoint::ServedTools* served;           // null: no tool is lent
  const std::string& key;                          // the conversation's, empty when none
};

// The frame writer as the ending needs it; every adapter's turn is one.
class Turn {
 public:
  virtual ~Turn() = default;
  // The first failed send.
  virtual const base::Error& SendError() const = 0;
  // A text that forms an answer message of its own.
  virtual base::Result<void> SendMessage(std::string_view text) = 0;
};

// The steps of one task, which an adapter's runner declares. One object
// serves every task at once: a task's state lives in its turn or in locals.
template <class T>
class TaskSteps {
 public:
  virtual ~TaskSteps() = default;
  // Runs the program for the task, writing through the turn: the run's
  // failure text (empty: none), or an error of a run not carried out.
  virtual base::Result<std::string> Run(const Task& task, T& turn) = 0;
  // A failure text that still ends the task with this record; by default
  // every text is a failure.
  virtual std::optional<acppb::TaskDone> DoneFor(std::string_view reason) const {
    (void)reason;
    return std::nullopt;
  }
  // Before the TaskDone of a task that ended well; its error ends the task.
  virtual base::Result<void> Finish(T& turn) {
    (void)turn;
    return base::Ok();
  }
};

// What an answer's run gave: its failure text and the text collected.
struct Answered {
  std::string reason;
  std::string text;
};
using AnswerStep = std::function<base::Result<Answered>(const base::Context& ctx, const std::string& program)>;

struct Options {
  std::string name;           // of the detected connection: "Claude Code"
  std::string not_installed;  // an answer's error without a program: "codex is not installed"
  // The program's path, empty when none is runnable.
  std::function<std::string()> find;
  sdk::tools::Client* tools = nullptr;  // none: no host tool is lent
  sdk::mcpendpoint::ToolServer* tool_server = nullptr;
  // The shared folder of the runs and how its removal failure reads
  // ("remove the folder of the runs"); none: the runs share no folder.
  TempDirs* folders = nullptr;
  std::string folder_removal;
};

class Runner {
 public:
  // find and tool_server are required; the adapter checks its own parts.
  explicit Runner(Options options);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  template <class T>
  base::Result<acppb::TaskDone> RunTask(const base::Context& ctx, const connection::Call& call,
                                        const acppb::TaskRequest& request, const sdk::contracts::acp::Emit& emit,
                                        TaskSteps<T>& steps) {
    QUORL_ASSIGN_OR_RETURN(std::unique_ptr<Lending> lending, Lend(ctx, call, request));
    T turn(lending->tools, Guard(emit, *lending));
    auto reason = steps.Run(lending->Task(call, request), turn);
    QUORL_ASSIGN_OR_RETURN(std::string failure, Settle(ctx, *lending, turn, std::move(reason)));
    if (failure.empty()) {
      QUORL_RETURN_IF_ERROR(steps.Finish(turn));
      return EndedTurn();
    }
    if (auto done = steps.DoneFor(failure)) return *done;
    return Failed(turn, failure);
  }

  // Gives the text as the program wrote it; fails when it is blank.
  base::Result<std::string> Answer(const base::Context& ctx, const AnswerStep& step);

  // One connection named by the options when the program is found.
  std::vector<connection::DetectedConnection> DetectConnections() const;
  std::string FindProgram() const { return options_.find(); }
  // The program's name as a person knows it: "Claude Code".
  const std::string& ProgramName() const { return options_.name; }
  // The program's sessions or threads by conversation key.
  runs::Threads& Sessions() { return sessions_; }
  // The shared folder, made at first need; the creation's error as it is.
  base::Result<std::string> GetDir();
  // Kept for Close: a clean-up that failed without failing the run.
  void AddCleanError(base::Error err);

  // Once: refuses new runs, cancels the running ones and waits for them,
  // removes the shared folder; the clean-up errors gathered since, joined.
  base::Result<void> Close();

 private:
  struct Run;
  // One task's run with what it lends; its end releases the endpoint (a
  // failure kept for Close) and counts the run finished.
  struct Lending {
    Runner* runner = nullptr;
    base::Context caller = base::Context::Background();
    std::unique_ptr<Run> run;
    std::string program;
    std::string key;
    std::vector<sdk::tools::ToolInfo> tools;
    std::unique_ptr<sdk::mcpendpoint::ServedTools> served;
    runner::Task Task(const connection::Call& call, const acppb::TaskRequest& request) const;
    ~Lending();
  };
  base::Result<std::unique_ptr<Run>> Begin(const base::Context& ctx);
  void End(Run& run);
  base::Result<std::unique_ptr<Lending>> Lend(const base::Context& ctx, const connection::Call& call,
                                              const acppb::TaskRequest& request);
  static sdk::contracts::acp::Emit Guard(const sdk::contracts::acp::Emit& emit, const Lending& lending);
  // The run's failure text (empty: none) once the task is known to have
  // run to its end: else the cancellation, the send or run failure.
  static base::Result<std::string> Settle(const base::Context& ctx, const Lending& lending, const Turn& turn,
                                          base::Result<std::string> reason);
  static acppb::TaskDone EndedTurn();
  // Open tool calls stay uncompleted: the task failed.
  static base::Result<acppb::TaskDone> Failed(Turn& turn, std::string_view reason);

  Options options_;
  runs::Threads sessions_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  bool closed_ = false;
  std::string dir_;
  std::vector<base::Error> clean_errs_;
  base::Context closing_ = base::Context::Background();
  base::CancelFunc fire_closing_;
};

// The task side every command-style adapter offers the host, written once.
// A stateless mixin: the adapter's runner (Self) owns its dependencies and
// its Runner core_ and closes core_ first thing in its own destructor, so no
// running task outlives a member its steps use; this base holds nothing that
// could be torn down after them. Self gives the mixin access to core_ and
// is the steps of its tasks (a TaskSteps<T>, a private base will do).
template <class Self, class T>
class CommandRunner : public sdk::contracts::acp::Runner {
 public:
  base::Result<acppb::TaskDone> RunTask(const base::Context& ctx, const connection::Call& call,
                                        const acppb::TaskRequest& request,
                                        const sdk::contracts::acp::Emit& emit) final {
    Self& self = static_cast<Self&>(*this);
    return self.core_.RunTask(ctx, call, request, emit, static_cast<TaskSteps<T>&>(self));
  }
  base::Result<std::vector<connection::DetectedConnection>> DetectConnections(const base::Context&,
                                                                              const connection::Call&) {
    return static_cast<Self&>(*this).core_.DetectConnections();
  }
  std::string FindProgram() const { return static_cast<const Self&>(*this).core_.FindProgram(); }
  const std::string& ProgramName() const { return static_cast<const Self&>(*this).core_.ProgramName(); }
  // Once: refuses new runs, cancels and waits for the running ones, removes
  // the shared folder; the clean-up errors gathered since, joined.
  base::Result<void> Close() { return static_cast<Self&>(*this).core_.Close(); }

 protected:
  CommandRunner() = default;
};

// One started program's reading: read runs on this task while a watcher
// gives up the output (close) the moment ctx ends, so a read that awaits a
// line returns. A stopped registration does not wait for a callback already
// running on the thread that ends ctx, so close goes through a gate that is
// shut before this returns: it never reaches a process the caller has let go.
template <class F>
auto ReadWhileRunning(const base::Context& ctx, const std::function<void()>& close, F&& read) {
  struct Gate {
    std::mutex mu;
    const std::function<void()>* close = nullptr;
  };
  auto gate = std::make_shared<Gate>();
  gate->close = &close;
  auto woken = ctx.OnDone([gate] {
    std::lock_guard lock(gate->mu);
    if (gate->close != nullptr) (*gate->close)();
  });
  auto result = read();
  woken.Stop();
  {
    std::lock_guard lock(gate->mu);
    gate->close = nullptr;
  }
  return result;
}

// The run's result with the command's release run once after it: a release
// failure joins the run's own error, or fails a run that succeeded.
template <class T>
base::Result<T> ThenRelease(base::Result<T> result, std::function<base::Result<void>()>& release) {
  if (!release) return result;
  auto released = std::exchange(release, nullptr)();
  if (released) return result;
  if (!result) return base::Fail(base::Join({result.error(), released.error()}));
  return base::Fail(released.error());
}

}  // namespace quorl::plugin::agents::runner
