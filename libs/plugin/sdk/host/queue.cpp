#include "plugin/sdk/host/queue.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "base/threads.h"
#include "quorl/v1/hostqueue.pb.h"
#include "quorl/v1/quorlv1connect/hostqueue.connect.h"
#include "shared/protocol/connect/connect.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace connect = shared::protocol::connect;
using Stream = connect::ClientStream<v1::EnqueueWorkResponse>;

// How long a task report already sent is waited for after its caller has
// stopped waiting.
constexpr std::chrono::seconds kReportWait{10};

// The turn EnqueueWork grants: its stream is followed by one task until it
// ends, and the host keeps the turn for as long as the stream stays open.
class ClientTurn final : public HostTurn {
 public:
  ClientTurn(base::Context stream_ctx, base::CancelFunc cancel, std::unique_ptr<Stream> stream, bool contended)
      : stream_ctx_(std::move(stream_ctx)), cancel_(std::move(cancel)), stream_(std::move(stream)) {
    if (contended) waiting_.Fire();
  }

  ~ClientTurn() override {
    (void)Release();
    threads_.Close();
  }

  // Separate from the constructor so that the task never sees a turn half made.
  void Start() {
    if (!threads_.Go([this](const base::Context&) { Follow(); })) ended_.Fire();
  }

  base::Result<void> Release() override {
    std::call_once(release_once_, [this] {
      cancel_();
      (void)ended_.Wait(base::Context::Background());
      result_ = err_;
    });
    if (result_) return base::Fail(result_);
    return base::Ok();
  }

  base::Signal WatchWaiting() const override { return waiting_; }
  base::Signal WatchEnded() const override { return ended_; }

 private:
  void Follow() {
    while (stream_->Receive()) {
      if (stream_->Msg().state() == v1::WORK_STATE_CONTENDED) waiting_.Fire();
    }
    base::Error err = stream_->Err();
    stream_->Close();
    // Only a stream that ended by itself, not through Release or the end of
    // the caller's context, leaves a failure for Release to report. A break
    // that had already come when the release cancelled is still the host's.
    const bool ours = err && (err.Code() == base::ErrorCode::kCanceled ||
                              err.Code() == base::ErrorCode::kDeadlineExceeded);
    if (!stream_ctx_.Done() || (err && !ours)) err_ = std::move(err);
    ended_.Fire();
  }

  base::Context stream_ctx_;
  base::CancelFunc cancel_;
  std::unique_ptr<Stream> stream_;
  base::Signal waiting_;
  base::Signal ended_;
  std::once_flag release_once_;
  // Written by the follower before ended_ fires, read by Release after.
  base::Error err_;
  base::Error result_;
  base::Threads threads_;  // last: the follower touches everything above
};

// The turn Acquire gives: the inner turn, whose stream runs under a context
// the caller's cancellation does not reach.
class InferenceTurn final : public Turn {
 public:
  InferenceTurn(std::unique_ptr<Turn> inner, base::CancelFunc cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
  ~InferenceTurn() override { (void)Release(); }

  base::Result<void> Release() override {
    auto released = inner_->Release();
    cancel_();
    return released;
  }
  base::Signal WatchWaiting() const override { return inner_->WatchWaiting(); }

 private:
  std::unique_ptr<Turn> inner_;
  base::CancelFunc cancel_;
};

}  // namespace

QUORL_DEFINE_ERROR(ErrNoTurn, kUnavailable, "host: the queue gave no turn")

QueueClient::QueueClient(std::shared_ptr<v1::quorlv1connect::HostQueueServiceClient> rpc) : rpc_(std::move(rpc)) {}

base::Result<std::unique_ptr<Turn>> QueueClient::EnqueueWork(const base::Context& ctx, Work work) const {
  auto [stream_ctx, cancel] = base::WithCancel(ctx);
  v1::EnqueueWorkRequest req;
  req.set_is_user_started(work.IsUserStarted);
  auto opened = rpc_->EnqueueWork(stream_ctx, connect::Request<v1::EnqueueWorkRequest>(std::move(req)));
  if (!opened) {
    cancel();
    return base::Fail(opened.error());
  }
  std::unique_ptr<Stream> stream = std::move(*opened);
  while (stream->Receive()) {
    const auto state = stream->Msg().state();
    if (state == v1::WORK_STATE_WAITING) {
      if (work.OnWaiting) work.OnWaiting();
      continue;
    }
    if (state == v1::WORK_STATE_RUNNING || state == v1::WORK_STATE_CONTENDED) {
      auto turn = std::make_unique<ClientTurn>(stream_ctx, cancel, std::move(stream),
                                               state == v1::WORK_STATE_CONTENDED);
      turn->Start();
      return std::unique_ptr<Turn>(std::move(turn));
    }
    // Unspecified and states of a later host: not ours to read.
  }
  base::Error err = stream->Err();
  cancel();
  stream->Close();
  // A caller that gave up gets its own context's error, whether the
  // transport saw the stream break or end: the queue did not refuse.
  if (ctx.Done()) return base::Fail(ctx.Err());
  return base::Fail(err ? err : ErrNoTurn());
}

int32_t WireUnit(Unit unit) {
  switch (unit) {
    case Unit::kBytes: return v1::UNIT_BYTES;
    case Unit::kSeconds: return v1::UNIT_SECONDS;
    default: return v1::UNIT_THINGS;
  }
}

base::Result<void> QueueClient::ReportTask(const base::Context& ctx, const Task& task) const {
  // A caller that gave up before sends nothing.
  if (ctx.Done()) return base::Fail(ctx.Err());
  v1::ReportTaskRequest req;
  v1::Task* out = req.mutable_task();
  out->set_id(task.ID);
  out->set_title(task.Title);
  out->set_about(task.Detail);
  out->set_done(task.CompletedCount);
  out->set_total(task.TotalCount);
  out->set_unit(static_cast<v1::Unit>(WireUnit(task.Unit)));
  out->set_error(task.FailureReason);
  out->set_is_user_started(task.IsUserStarted);
  // Once sent, a report is waited for even when ctx ends meanwhile (for a
  // while at most): abandoned, the host could take it after the FinishTask
  // that follows and show the finished task again.
  auto [sent, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kReportWait);
  auto done = rpc_->ReportTask(sent, connect::Request<v1::ReportTaskRequest>(std::move(req)));
  cancel();
  if (!done) return base::Fail(done.error());
  return base::Ok();
}

base::Result<void> QueueClient::FinishTask(const base::Context& ctx, std::string_view id) const {
  v1::FinishTaskRequest req;
  req.set_id(std::string(id));
  auto done = rpc_->FinishTask(ctx, connect::Request<v1::FinishTaskRequest>(std::move(req)));
  if (!done) return base::Fail(done.error());
  return base::Ok();
}

QueueClient NewQueueClientOver(std::shared_ptr<connect::HttpClient> http, std::string_view base_url,
                               std::string token) {
  const server::hostcall::Endpoint endpoint{.BaseURL = std::string(base_url), .Token = std::move(token)};
  return QueueClient(v1::quorlv1connect::NewHostQueueServiceClient(std::move(http), base_url, endpoint.Options()));
}

QueueClient NewQueueClient(std::string_view base_url, std::string token) {
  return NewQueueClientOver(server::hostcall::HTTPClient(), base_url, std::move(token));
}

base::Result<QueueClient> NewQueueClientFromEnv() {
  QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint endpoint, server::hostcall::FromEnv());
  return NewQueueClient(endpoint.BaseURL, std::move(endpoint.Token));
}

InferenceQueue InferenceQueue::Of(const TurnSource& queue) { return InferenceQueue(queue); }

base::Result<std::unique_ptr<Turn>> InferenceQueue::Acquire(const base::Context& ctx, Work work) const {
  if (ctx.Done()) return base::Fail(ctx.Err());
  auto [detached, cancel] = base::WithCancel(base::WithoutCancel(ctx));
  base::Result<std::unique_ptr<Turn>> got = base::Fail(ErrNoTurn());
  {
    // The caller's end cuts the waiting short, and only the waiting.
    base::DoneRegistration arranged = ctx.OnDone(cancel);
    got = source_->EnqueueWork(detached, std::move(work));
    arranged.Stop();
  }
  if (!got) {
    cancel();
    return base::Fail(got.error());
  }
  if (ctx.Done()) {
    cancel();
    auto released = (*got)->Release();
    return base::Fail(base::Join({ctx.Err(), released ? base::Error() : released.error()}));
  }
  return std::unique_ptr<Turn>(std::make_unique<InferenceTurn>(std::move(*got), std::move(cancel)));
}

namespace {

// A queue client made anew for each turn, where the endpoint then is.
class EndpointTurns final : public TurnSource {
 public:
  explicit EndpointTurns(std::function<base::Result<server::hostcall::Endpoint>()> endpoint)
      : endpoint_(std::move(endpoint)) {}
  base::Result<std::unique_ptr<Turn>> EnqueueWork(const base::Context& ctx, Work work) const override {
    QUORL_ASSIGN_OR_RETURN(server::hostcall::Endpoint at, endpoint_());
    return NewQueueClient(at.BaseURL, std::move(at.Token)).EnqueueWork(ctx, std::move(work));
  }

 private:
  std::function<base::Result<server::hostcall::Endpoint>()> endpoint_;
};

}  // namespace

InferenceQueue NewInferenceQueue(std::function<base::Result<server::hostcall::Endpoint>()> endpoint) {
  return InferenceQueue(std::make_shared<EndpointTurns>(std::move(endpoint)));
}

}  // namespace quorl::plugin::sdk::host
