/*
 * Starts an outside program, reads its standard output on the calling thread and gives back
 * output, text and error together. A second thread waits for the program's end and, once the grace
 * has passed, closes a stream that a left-over process still holds open, which would otherwise
 * keep the reading loop waiting. The two threads share read_done and waited; the join has to come
 * before waited is read to settle the error.
 */
#include "tools-media-importer/backend/internal/adapter/process/runner.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "plugin/agents/process/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::process {

namespace agents = plugin::agents::process;

QUORL_DEFINE_ERROR(ErrOutputTooLarge, kResourceExhausted, "the program wrote more than the importer reads")

std::vector<std::string> Runner::Environ() const { return plugin::sdk::server::hostcall::GetChildEnvironment(); }

base::Result<std::string> Runner::LookPath(std::string_view name) const {
  return agents::LookPath(name);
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
  agents::Command run;
  run.program = command.front();
  // The command's own arguments come first, the caller's after them: {"/bin/sh", "-c"} with {"echo
  // hi"} runs the shell with "-c" and "echo hi".
  run.args.assign(command.begin() + 1, command.end());
  run.args.insert(run.args.end(), args.begin(), args.end());
  // An environment that is given but empty still counts as given; only an absent one falls back to
  // Environ().
  run.env = env ? *env : Environ();
  run.dir = options_.dir;
  run.tail = options_.max_stderr;
  run.wait_delay = options_.grace;
  // The empty input is closed at once: the program reads its end.
  auto started = agents::Start(ctx, std::move(run));
  if (!started) {
    result.Err = started.error();
    return result;
  }
  agents::Child& child = **started;

  // After the program has ended, output still held open by a left-over
  // child is read for the grace only. (A cancellation gives it up by itself.)
  std::mutex mu;
  std::condition_variable cv;
  bool read_done = false;
  base::Result<void> waited;
  // The mutex is taken only after Wait returns, so the reader can set read_done while the program
  // still runs.
  std::thread waiter([&] {
    auto w = child.Wait();
    std::unique_lock lock(mu);
    waited = std::move(w);
    if (!cv.wait_for(lock, options_.grace, [&] { return read_done; })) child.CloseOutput();
  });

  std::string out;
  base::Error stop;  // why reading ended early: too much output, or the sink failed
  auto stop_child = [&](base::Error why) {
    // The first reason is kept.
    if (!stop) stop = std::move(why);
    (void)child.Kill();
    child.CloseOutput();
  };
  std::string buffer(65536, '\0');
  while (true) {
    auto got = child.Output().Read(buffer.data(), buffer.size());
    if (!got) {
      stop_child(got.error());
      break;
    }
    if (*got == 0) break;
    std::string_view piece(buffer.data(), *got);
    if (sink != nullptr) {
      if (auto wrote = (*sink)(piece); !wrote) {
        stop_child(wrote.error());
        break;
      }
    } else if (out.size() + piece.size() > options_.max_stdout) {
      // The bound is checked before the append, so out never passes it: at 4096, with 4000 bytes
      // held, a piece of 97 is dropped whole and a piece of 96 still fits.
      stop_child(base::Errorf("%w: more than %d bytes of output", ErrOutputTooLarge(),
                              static_cast<int64_t>(options_.max_stdout)));
      break;
    } else {
      out.append(piece);
    }
  }
  {
    std::lock_guard lock(mu);
    read_done = true;
  }
  cv.notify_all();
  waiter.join();

  std::string err = child.Stderr();
  // This has to precede the move of out below, as the text falls back to it when standard error is
  // empty.
  result.Value.text = err.empty() ? out : err;
  result.Value.stdout_bytes = std::move(out);
  // A context that ended after a clean finish leaves the run a success.
  if (ctx.Done() && (stop || !waited)) {
    result.Err = ctx.Err();  // the kill's own marks say nothing more
  } else if (stop) {
    result.Err = stop;
  } else if (!waited) {
    result.Err = waited.error();
  }
  return result;
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::process
