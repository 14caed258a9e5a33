// The bookkeeping that a link's text fetch and media copy share: at most one
// piece of work of one kind per address and vault (claims), the task each
// shows in the host's list, and the one report of a background failure.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/signal.h"
#include "plugin/sdk/host/queue.h"

namespace quorl::plugins::tools_media_importer::backend::usecase::link {

// "what this link points at is already being fetched".
const base::Error& ErrAlreadyFetching();

enum class WorkKind { kText, kCopy };

// What a claim is on: the link's vault and the key of its address. Two
// notes of one address in one vault share their claims.
struct WorkTarget {
  std::string vault;
  std::string key;
};

// The task id: kind, ":", vault id, ":", note path.
std::string GetTaskID(WorkKind kind, std::string_view vault, std::string_view path);
inline std::string GetCopyTaskID(std::string_view vault, std::string_view path) {
  return GetTaskID(WorkKind::kCopy, vault, path);
}

// The report of a failure in background work: what was being done, the error.
using ReportFunc = std::function<void(std::string_view what, const base::Error& err)>;

class Claims {
 public:
  // True when the claim was free and is now held.
  bool Claim(WorkKind kind, const WorkTarget& target);
  // Waits until the claim is free and takes it; the context's error when it
  // ends first (nothing is taken then).
  base::Result<void> WaitClaim(const base::Context& ctx, WorkKind kind, const WorkTarget& target);
  // Gives the claim back and wakes its waiters; nothing when it is not held.
  void Release(WorkKind kind, const WorkTarget& target);

 private:
  std::mutex mu_;
  std::map<std::string, base::Signal> running_;
};

// Shows tasks in the host's list and reports background failures; host
// failures here never fail the work, they go to the report.
class Tasks {
 public:
  // report may be empty: failures are then dropped.
  Tasks(const plugin::sdk::host::Queue& queue, ReportFunc report) : queue_(queue), report_(std::move(report)) {}

  void ReportTask(const base::Context& ctx, const plugin::sdk::host::Task& task) const;
  // A failure (not a cancellation) stays in the list with its text; success
  // and cancellation finish the task. Runs also when ctx was cancelled.
  void EndTask(const base::Context& ctx, const base::Error& work_err, plugin::sdk::host::Task task) const;
  // Reports "<what> <path>" with the error, unless there is none, the
  // context has ended, or the link is already being fetched.
  void ReportBackgroundError(const base::Context& ctx, std::string_view what, const base::Error& err,
                             std::string_view path) const;

 private:
  void Report(std::string_view what, const base::Error& err) const {
    if (report_) report_(what, err);
  }
  const plugin::sdk::host::Queue& queue_;
  ReportFunc report_;
};

}  // namespace quorl::plugins::tools_media_importer::backend::usecase::link
