/*
 * Turns a plugin's calls about itself into runs of the host parts that the Lender lends. Each
 * method fetches the lent parts anew, answers unavailable when the part it needs is null, and
 * passes on the plugin id found in the call's context. Health and log calls end in Done, which
 * sorts failures into the caller's and the host's; ReleaseProcess maps its own. The services share
 * no state with each other beyond the Lender they are given.
 */
#include "core/kernel/adapter/plugin/hostendpoint/selfservices.h"

#include "core/kernel/adapter/window/wire/wire.h"
#include "core/kernel/domain/plugin/contributions.h"
#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace v1 = quorl::v1;
namespace q1c = quorl::v1::quorlv1connect;

namespace {

// Either a typed response or the Connect error that the call fails with.
template <typename T>
using Reply = base::Result<connect::Response<T>>;

// The token's plugin: the one identity these services act for.
// A refusal of the input is the caller's to mend; anything else is ours.
template <typename Res>
Reply<Res> Done(const base::Result<void>& done, const base::Error& refusal) {
  // These responses carry no fields that need filling, so success is an empty message.
  if (done) return connect::Response<Res>();
  // Only an error that matches refusal counts as bad input. A health item refused with
  // ErrInvalidHealthItem gives invalid argument, while a failure to store a good one gives
  // internal.
  const bool refused = base::Is(done.error(), refusal);
  return base::Fail(connect::WrapError(refused ? connect::Code::kInvalidArgument : connect::Code::kInternal,
                                       done.error()));
}

class HealthService final : public q1c::UnimplementedPluginHealthServiceHandler {
 public:
  explicit HealthService(const Lender* lent) : lent_(lent) {}

  Reply<v1::ReportHealthResponse> ReportHealth(const base::Context& ctx,
                                               const connect::Request<v1::ReportHealthRequest>& request) override {
    auto lent = lent_->Get();
    // A null part means the host does not offer this, which is told apart from a failure of the
    // part itself.
    if (lent->HealthReports == nullptr) return base::Fail(Unwired());
    auto item = window::wire::ReadHealthItem(request.msg().item());
    item.PluginID.clear();  // never the request's
    // The plugin id goes beside the item as its own argument, so the cleared field in the item
    // leaves only one id to go by.
    return Done<v1::ReportHealthResponse>(lent->HealthReports->Execute(CallerPluginID(ctx), std::move(item)),
                                          domain::plugin::ErrInvalidHealthItem());
  }

  // Takes only the key from the request. Together with the caller's id it names the item, so a key
  // that another plugin also uses refers here to the caller's own item.
  Reply<v1::ClearHealthResponse> ClearHealth(const base::Context& ctx,
                                             const connect::Request<v1::ClearHealthRequest>& request) override {
    auto lent = lent_->Get();
    if (lent->HealthClears == nullptr) return base::Fail(Unwired());
    return Done<v1::ClearHealthResponse>(lent->HealthClears->Execute(CallerPluginID(ctx), request.msg().key()),
                                         domain::plugin::ErrInvalidHealthItem());
  }

 private:
  // Shared by both methods, so that reporting and clearing fail alike on a host without health
  // items.
  static base::Error Unwired() {
    return connect::NewError(connect::Code::kUnavailable, "the host keeps no health items for plugins");
  }
  const Lender* lent_;
};

class LogService final : public q1c::UnimplementedLogServiceHandler {
 public:
  explicit LogService(const Lender* lent) : lent_(lent) {}

  Reply<v1::WriteLogResponse> WriteLog(const base::Context& ctx,
                                       const connect::Request<v1::WriteLogRequest>& request) override {
    auto lent = lent_->Get();
    if (lent->Logs == nullptr) {
      return base::Fail(connect::NewError(connect::Code::kUnavailable, "the host keeps no log entries for plugins"));
    }
    // The pass is a named local so that it lasts until the method returns, which covers the
    // Execute call below. It is taken after the null check, so a host without logs never borrows.
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    auto entry = window::wire::ReadLogEntry(request.msg());
    // This and the next line must follow ReadLogEntry, which fills the entry from the request. A
    // request naming another plugin as source still ends up under the caller's id.
    entry.Time = base::Time();  // the writer stamps it
    entry.Source = CallerPluginID(ctx);
    return Done<v1::WriteLogResponse>(lent->Logs->Execute(std::move(entry)), domain::logs::ErrNoLogMessage());
  }

 private:
  const Lender* lent_;
};

class PluginService final : public q1c::UnimplementedPluginServiceHandler {
 public:
  explicit PluginService(const Lender* lent) : lent_(lent) {}

  // The request is left unread: the process to stop follows from the context alone. With no input
  // to refuse, a failure is always internal.
  Reply<v1::ReleaseProcessResponse> ReleaseProcess(const base::Context& ctx,
                                                   const connect::Request<v1::ReleaseProcessRequest>&) override {
    auto lent = lent_->Get();
    if (lent->Processes == nullptr) {
      return base::Fail(connect::NewError(connect::Code::kUnavailable, "the host does not stop plugins on request"));
    }
    // Stopping the plugin ends the connection of this very call: the stop
    // goes on when it does.
    auto released = lent->Processes->ReleaseProcess(base::WithoutCancel(ctx), CallerPluginID(ctx));
    if (!released) return base::Fail(connect::WrapError(connect::Code::kInternal, released.error()));
    return connect::Response<v1::ReleaseProcessResponse>();
  }

 private:
  const Lender* lent_;
};

}  // namespace

// The service keeps the bare pointer and takes no ownership of the Lender.
std::shared_ptr<q1c::PluginHealthServiceHandler> NewHealthService(const Lender* lent) {
  return std::make_shared<HealthService>(lent);
}
std::shared_ptr<q1c::LogServiceHandler> NewLogService(const Lender* lent) { return std::make_shared<LogService>(lent); }
std::shared_ptr<q1c::PluginServiceHandler> NewPluginService(const Lender* lent) {
  return std::make_shared<PluginService>(lent);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
