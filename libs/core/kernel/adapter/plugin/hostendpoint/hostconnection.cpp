/*
 * Lets plugins run an operation through connections and list rows and row options, answering over
 * Connect. Each request takes what the lender currently lends, borrows a pass that is held until
 * the method returns, and asks the lent port in the name of the plugin found in the context. A
 * call streams data frames as they arrive and ends with one done or failure frame; a failure that
 * does not concern the rows becomes an RPC error instead. The two list methods send one message
 * and turn a port's failure into an RPC code through ListFailure.
 */
#include "core/kernel/adapter/plugin/hostendpoint/hostconnection.h"

#include "core/kernel/domain/connection/connection.h"
#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/error.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {

namespace connect = shared::protocol::connect;
namespace dc = domain::connection;
namespace mc = domain::modelcall;
namespace v1 = quorl::v1;

namespace {

// The default case folds every other reason into UNAVAILABLE, so a reason added to the domain
// reaches plugins as that until it gets a case here. It also keeps the compiler from warning about
// the absent case.
v1::FailureReason WireReason(dc::FailureReason reason) {
  switch (reason) {
    case dc::FailureReason::kKeyRejected:
      return v1::FAILURE_REASON_REJECTED_KEY;
    case dc::FailureReason::kPaymentRequired:
      return v1::FAILURE_REASON_PAYMENT_REQUIRED;
    case dc::FailureReason::kRateLimited:
      return v1::FAILURE_REASON_RATE_LIMITED;
    case dc::FailureReason::kInvalidRequest:
      return v1::FAILURE_REASON_INVALID_REQUEST;
    default:
      return v1::FAILURE_REASON_UNAVAILABLE;
  }
}

void AddRow(v1::CallFailure* out, const std::string& name, const std::string& reason, dc::FailureReason code) {
  auto* row = out->add_failures();
  row->set_connection_name(name);
  row->set_reason(reason);
  row->set_code(WireReason(code));
}

// The use case's failure as the failure frame plugins read, or none when
// it is no failure of the rows.
std::optional<v1::CallFailure> FailureFrame(const base::Error& err) {
  v1::CallFailure out;
  // A bare code is enough here: no row was tried, so the frame has neither a detail nor rows.
  if (base::Is(err, dc::ErrNoConnectionServes())) {
    out.set_error(v1::CALL_ERROR_CODE_NO_CONNECTION);
    return out;
  }
  if (const auto* all = base::As<dc::AllFailedError>(err)) {
    out.set_error(v1::CALL_ERROR_CODE_ALL_FAILED);
    out.set_detail(all->Message());
    // The rows keep the order of Failures, so a plugin can read them alongside the detail text.
    for (const auto& failure : all->Failures) AddRow(&out, failure.ConnectionName, failure.Reason, failure.Code);
    return out;
  }
  if (const auto* stopped = base::As<dc::StoppedError>(err)) {
    out.set_error(v1::CALL_ERROR_CODE_STOPPED);
    // The detail joins name and reason, as in "Cloud: payment required", and the single row
    // carries the same two values as separate fields.
    out.set_detail(stopped->ConnectionName + ": " + stopped->Reason);
    AddRow(&out, stopped->ConnectionName, stopped->Reason, stopped->Code);
    return out;
  }
  // Call reads the empty value as an error outside the rows and fails the RPC with it.
  return std::nullopt;
}

// The context is checked first, because an error that comes from the caller leaving would
// otherwise be reported as unavailable. The sentinel is also found inside a wrapping error such as
// "read rows: ...".
base::Error ListFailure(const base::Context& ctx, const base::Error& err) {
  if (ctx.Done()) return connect::WrapError(connect::Code::kCanceled, ctx.Err());
  if (base::Is(err, dc::ErrNoSuchConnection())) return connect::WrapError(connect::Code::kNotFound, err);
  return connect::WrapError(connect::Code::kUnavailable, err);
}

class ConnectionService final : public v1::quorlv1connect::HostConnectionServiceHandler {
 public:
  explicit ConnectionService(const Lender* lent) : lent_(lent) {}

  // Copies the message into the domain's request, runs it through the lent model calls and ends
  // the stream. Data frames go out while the model call is still running; the closing frame is
  // chosen only after it has returned.
  base::Result<void> Call(const base::Context& ctx, const connect::Request<v1::HostConnectionServiceCallRequest>& request,
                          connect::ServerStream<v1::HostConnectionServiceCallResponse>& stream) override {
    const auto& msg = request.msg();
    mc::Request call;
    call.Operation = msg.operation();
    call.Payload = msg.payload();
    // An unset or unknown priority counts as background; only an explicit PRIORITY_INTERACTIVE
    // raises it.
    call.Priority = msg.priority() == v1::PRIORITY_INTERACTIVE ? mc::Priority::kInteractive : mc::Priority::kBackground;
    // A preference counts only with a connection ID. A message with just is_exclusive set is
    // dropped whole, so the flag has no effect alone.
    if (msg.has_preferred() && !msg.preferred().connection_id().empty()) {
      mc::PreferredRow preferred;
      preferred.ConnectionID = msg.preferred().connection_id();
      for (const auto& [key, value] : msg.preferred().options()) preferred.Options[key] = value;
      preferred.IsExclusive = msg.preferred().is_exclusive();
      call.Preferred = std::move(preferred);
    }
    auto lent = lent_->Get();
    // The window that lent the model calls keeps them until the call ends.
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    // This starting value stands when no model calls are lent, and the plugin then reads an
    // ordinary NO_CONNECTION frame rather than an RPC error.
    base::Result<std::string> answer = base::Fail(dc::ErrNoConnectionServes());
    if (lent->ModelCalls != nullptr) {
      // Each chunk is sent as its own frame from inside the model call, and the result of the send
      // goes back to it, so it learns when the stream no longer takes data.
      answer = lent->ModelCalls->Call(ctx, CallerPluginID(ctx), call, [&](std::string_view chunk) {
        v1::HostConnectionServiceCallResponse frame;
        frame.set_data(std::string(chunk));
        return stream.Send(frame);
      });
    }
    v1::HostConnectionServiceCallResponse last;
    if (answer) {
      last.set_done(std::move(*answer));
      return stream.Send(last);
    }
    // A plugin that gave up gets no frame, whatever the rows said.
    if (ctx.Done()) return base::Fail(connect::WrapError(connect::Code::kCanceled, ctx.Err()));
    auto failure = FailureFrame(answer.error());
    if (!failure) return base::Fail(connect::WrapError(connect::Code::kInternal, answer.error()));
    *last.mutable_failure() = std::move(*failure);
    return stream.Send(last);
  }

  base::Result<connect::Response<v1::HostConnectionServiceListRowsResponse>> ListRows(
      const base::Context& ctx, const connect::Request<v1::HostConnectionServiceListRowsRequest>& request) override {
    connect::Response<v1::HostConnectionServiceListRowsResponse> response;
    auto lent = lent_->Get();
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    // With no row lists lent there are simply no rows, so the reply is empty. ListRowOptions
    // answers not found in the same state, because its request names one particular row.
    if (lent->RowLists == nullptr) return response;
    // The plugin ID comes from the context and not from the message, which is what ties the rows
    // to the caller.
    auto rows = lent->RowLists->ListRows(CallerPluginID(ctx), request.msg().operation());
    if (!rows) return base::Fail(ListFailure(ctx, rows.error()));
    for (const auto& row : *rows) {
      auto* wire = response.mutable_msg()->add_rows();
      wire->set_connection_id(row.ConnectionID);
      wire->set_connection_name(row.ConnectionName);
      for (const auto& [key, value] : row.Options) (*wire->mutable_options())[key] = value;
      for (const auto& field : row.Fields) {
        auto* f = wire->add_fields();
        f->set_key(field.Key);
        f->set_title(field.Title);
        f->set_options_from(field.OptionsFrom);
        f->set_is_required(field.IsRequired);
      }
    }
    return response;
  }

  base::Result<connect::Response<v1::HostConnectionServiceListRowOptionsResponse>> ListRowOptions(
      const base::Context& ctx,
      const connect::Request<v1::HostConnectionServiceListRowOptionsRequest>& request) override {
    auto lent = lent_->Get();
    auto pass = lent->Borrow();
    if (!pass) return base::Fail(connect::WrapError(connect::Code::kUnavailable, pass.error()));
    if (lent->RowLists == nullptr) {
      return base::Fail(connect::WrapError(connect::Code::kNotFound, dc::ErrNoSuchConnection()));
    }
    const auto& msg = request.msg();
    // The port takes an ordered std::map, so the protobuf map is copied over.
    std::map<std::string, std::string> options(msg.options().begin(), msg.options().end());
    auto listed = lent->RowLists->ListRowOptions(ctx, CallerPluginID(ctx), msg.operation(), msg.connection_id(), msg.field(),
                                                 options);
    if (!listed) return base::Fail(ListFailure(ctx, listed.error()));
    connect::Response<v1::HostConnectionServiceListRowOptionsResponse> response;
    for (const auto& option : *listed) {
      auto* wire = response.mutable_msg()->add_options();
      wire->set_value(option.Value);
      wire->set_title(option.Title);
      wire->set_group(option.Group);
    }
    return response;
  }

 private:
  // Not owned. It is asked anew on each request, so an update of the lender shows from the next
  // request on without building a new service.
  const Lender* lent_;
};

}  // namespace

std::shared_ptr<v1::quorlv1connect::HostConnectionServiceHandler> NewConnectionService(const Lender* lent) {
  return std::make_shared<ConnectionService>(lent);
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
