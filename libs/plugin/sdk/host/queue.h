// The host's work queue: heavy work (recognising pages, transcribing,
// embedding, loading models) takes a turn, holds it while it works and gives
// it back; user-started work is served before background work.
//
//   QUORL_ASSIGN_OR_RETURN(auto turn, queue.EnqueueWork(ctx, {.IsUserStarted = true}));
//   for (const Page& page : pages) {
//     if (turn->WatchWaiting().Fired()) break;  // others wait: give way between steps
//     ...
//   }
//   QUORL_RETURN_IF_ERROR(turn->Release());
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/signal.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "shared/protocol/connect/http.h"

namespace quorl::v1::quorlv1connect {
class HostQueueServiceClient;
}  // namespace quorl::v1::quorlv1connect

namespace quorl::plugin::sdk::host {

// "host: the queue gave no turn"
const base::Error& ErrNoTurn();

struct Work {
  // The user asked for this work now.
  bool IsUserStarted = false;
  // Called on the asking task each time the host reports the request waits.
  std::function<void()> OnWaiting;
};

// A granted turn; held until Release. Destroying a turn releases it.
class Turn {
 public:
  virtual ~Turn() = default;
  // Gives the turn back. The first call does the work, later ones return its
  // result; the error is the stream's when it broke while the turn was held.
  virtual base::Result<void> Release() = 0;
  // Raised, never reset, once the host reports that other work waits.
  virtual base::Signal WatchWaiting() const = 0;
};

// The turn EnqueueWork of QueueClient grants; it also tells when its stream
// ended, by Release, by the caller's context or by the host (who may end a
// turn early, when it withdraws the plugin's lease).
class HostTurn : public Turn {
 public:
  // Raised once the stream has ended and its failure, if any, is known.
  virtual base::Signal WatchEnded() const = 0;
};

// What the counts of a task count. The wire numbers these differently.
enum class Unit : int32_t { kThings = 0, kBytes = 1, kSeconds = 2 };

struct Task {
  // The plugin's own key; reports of one key update one entry.
  std::string ID;
  std::string Title;
  std::string Detail;
  int64_t CompletedCount = 0;
  int64_t TotalCount = 0;
  host::Unit Unit = host::Unit::kThings;
  // Set when the work failed.
  std::string FailureReason;
  bool IsUserStarted = false;
};

// Where turns come from. Safe for concurrent calls.
class TurnSource {
 public:
  virtual ~TurnSource() = default;
  // Blocks until the host grants a turn, the stream ends or ctx ends. The
  // turn's stream runs under ctx: its end ends the turn.
  virtual base::Result<std::unique_ptr<Turn>> EnqueueWork(const base::Context& ctx, Work work) const = 0;
};

class Queue : public TurnSource {
 public:
  virtual base::Result<void> ReportTask(const base::Context& ctx, const Task& task) const = 0;
  virtual base::Result<void> FinishTask(const base::Context& ctx, std::string_view id) const = 0;
};

// The queue names no vault: turns and tasks belong to the plugin.
class QueueClient final : public Queue {
 public:
  explicit QueueClient(std::shared_ptr<v1::quorlv1connect::HostQueueServiceClient> rpc);

  base::Result<std::unique_ptr<Turn>> EnqueueWork(const base::Context& ctx, Work work) const override;
  base::Result<void> ReportTask(const base::Context& ctx, const Task& task) const override;
  base::Result<void> FinishTask(const base::Context& ctx, std::string_view id) const override;

 private:
  std::shared_ptr<v1::quorlv1connect::HostQueueServiceClient> rpc_;
};

QueueClient NewQueueClientOver(std::shared_ptr<shared::protocol::connect::HttpClient> http,
                               std::string_view base_url, std::string token);
QueueClient NewQueueClient(std::string_view base_url, std::string token);
base::Result<QueueClient> NewQueueClientFromEnv();

// The wire's unit of a task's unit: anything but bytes and seconds counts
// things.
int32_t WireUnit(Unit unit);

// Asks for a turn that outlives the caller's context: the context bounds
// only the waiting, and the turn lasts until Release.
class InferenceQueue {
 public:
  // Over a source that every copy of this value shares: copies are handed
  // to the tasks that open models and may outlive the one who made it.
  explicit InferenceQueue(std::shared_ptr<const TurnSource> source)
      : owned_(std::move(source)), source_(owned_.get()) {}
  // Over a queue that outlives this value.
  static InferenceQueue Of(const TurnSource& queue);

  // An ended ctx returns its error without asking. A grant that races with
  // the end of ctx is given back at once.
  base::Result<std::unique_ptr<Turn>> Acquire(const base::Context& ctx, Work work) const;

 private:
  explicit InferenceQueue(const TurnSource& lent) : source_(&lent) {}

  std::shared_ptr<const TurnSource> owned_;  // null when lent
  const TurnSource* source_;
};

// Reads the endpoint anew at every Acquire, so a plugin may build the queue
// before it knows where the host is.
InferenceQueue NewInferenceQueue(std::function<base::Result<server::hostcall::Endpoint>()> endpoint);

}  // namespace quorl::plugin::sdk::host
